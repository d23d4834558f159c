#pragma once

// Qt's debug and warning messages of the program reach standard error masked by the one rule
// of the logs (LogMask.h): some of them carry what a page, a peer or a tool sent.
void maskDebugOutput();
