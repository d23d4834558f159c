#pragma once

#include "host/core/AutoTestState.h"

// Stops the screen recording and the audio recording of a session; both flags then follow the
// recorders (a stop that wrote nothing still ends the recording).
void stopAutoTestRecordings(AutoTestState& state);

// The automatic tests' part of a browser session's end: the session's mail check and FTP test
// stop, then its recordings.
void endAutoTestSession(AutoTestState& state, int nSessionID);
