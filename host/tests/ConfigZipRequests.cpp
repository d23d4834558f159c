#include "ConfigZipRequests.h"

void importCustomConfig(AutoTestRequest&) {}

void exportCustomConfig(AutoTestRequest&) {}
