#pragma once

#include "host/core/AutoTestState.h"

// Stops the screen recording and the audio recording of a session without waiting for their
// files; both flags are cleared.
void stopAutoTestRecordings(AutoTestState& state);

// The automatic tests' part of a browser session's end: the session's mail check and FTP test
// stop, then its recordings.
void endAutoTestSession(AutoTestState& state, int nSessionID);
