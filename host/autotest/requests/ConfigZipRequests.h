#pragma once

#include "AutoTestRequest.h"

// Custom-configuration packages: a zip with the folders JsonConfig, LocalPlayback and
// LocalUpgrade. Both run off the server's thread, one at a time; an import that is refused
// leaves no folder behind.
void importCustomConfig(AutoTestRequest& request); // SubType 21
void exportCustomConfig(AutoTestRequest& request); // SubType 22
