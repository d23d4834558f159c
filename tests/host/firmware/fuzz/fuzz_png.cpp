// Reads the size of arbitrary bytes as a PNG file.
#include <cstdlib>

#include "FuzzScratch.h"
#include "host/firmware/LogoFiles.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const FuzzScratch scratch;
    const std::string file = scratch.writeInput(data, size);
    int width = -1;
    int height = -1;
    if (GetPNGWidthHeight(file.c_str(), width, height) != 0 && (width != 0 || height != 0))
        abort();
    return 0;
}
