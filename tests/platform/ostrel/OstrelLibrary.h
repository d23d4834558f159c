#pragma once

#include "tests/support/ScratchBin.h"

// Loads the device library of a scratch copy of build/bin (its x64/libostrel.so) into the
// test's process through the loader, as the plug-in loads it; false when it cannot be loaded.
bool loadOstrelLibrary(const ScratchBin& bin);
