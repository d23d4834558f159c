#pragma once

#include <QString>

#include "host/autotest/requests/AutoTestRequest.h"

// Screenshot, screen recording and audio recording into the request's case folder.
void takeScreenShot(AutoTestRequest& request);     // SubType 0
void toggleScreenRecord(AutoTestRequest& request); // SubType 1
void toggleAudioRecord(AutoTestRequest& request);  // SubType 2

// Grabs the whole primary screen and saves it to `path` in `format`; true when saved. The
// grab runs on the application's thread, whichever thread asks.
bool saveScreenShot(const QString& path, const char* format);
