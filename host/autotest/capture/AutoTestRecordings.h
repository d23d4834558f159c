#pragma once

#include "host/core/AutoTestState.h"

// Stops the screen recording and the audio recording of a session without waiting for their
// files; both flags are cleared.
void stopAutoTestRecordings(AutoTestState& state);
