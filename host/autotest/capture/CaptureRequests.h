#pragma once

#include <QString>

#include "host/autotest/requests/AutoTestRequest.h"

// Screenshot, screen recording and audio recording into the request's case folder. The
// grabbing, the devices' opening and the files' finishing never hold up the server's thread:
// those requests are answered when they are done.
void takeScreenShot(AutoTestRequest& request);     // SubType 0
void toggleScreenRecord(AutoTestRequest& request); // SubType 1
void toggleAudioRecord(AutoTestRequest& request);  // SubType 2

// Grabs the whole primary screen and saves it to `path` in `format`; true when saved whole
// (nothing is left at `path` otherwise). Runs on the application's thread.
bool saveScreenShot(const QString& path, const char* format);
