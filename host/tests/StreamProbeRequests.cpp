#include "StreamProbeRequests.h"

// Not built yet: each operation answers "Ret" 100 and does nothing.

void streamDetection(AutoTestRequest&) {}

void freeAddressProbe(AutoTestRequest&) {}
