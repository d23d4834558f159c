#pragma once

#include "AutoTestRequest.h"

// Custom-configuration packages: a zip with the folders JsonConfig, LocalPlayback and
// LocalUpgrade.
void importCustomConfig(AutoTestRequest& request); // SubType 21
void exportCustomConfig(AutoTestRequest& request); // SubType 22
