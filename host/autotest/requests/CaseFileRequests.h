#pragma once

#include "AutoTestRequest.h"

// Files the page puts into the request's case folder.
void writeBinaryData(AutoTestRequest& request);  // SubType 6: "BinaryData" into "FileName"
void downloadCaseFile(AutoTestRequest& request); // SubType 23: "URL" into "Sentamo.exe"
