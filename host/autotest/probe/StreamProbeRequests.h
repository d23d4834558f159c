#pragma once

#include "host/autotest/requests/AutoTestRequest.h"

// Stream detection with the outside stream-detection tool and the free-address probe by
// ping. Each function is one SubType's operation (see AutoTestRequest); both run off the
// server's thread and answer when done; a standard exception answers 401015.
void streamDetection(AutoTestRequest& request);  // SubType 19
void freeAddressProbe(AutoTestRequest& request); // SubType 20
