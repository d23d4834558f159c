#pragma once

#include "AutoTestState.h"

// Stops the screen recording and the audio recording that the automatic tests started: the
// screen flag is cleared at once, the audio flag only when the recording could be stopped.
void stopAutoTestRecordings(AutoTestState& state);

// The automatic tests' part of a browser session's end, before the state is reset: the mail
// check of the session and any FTP test stop, then both recordings.
void endAutoTestSession(AutoTestState& state, int nSessionID);
