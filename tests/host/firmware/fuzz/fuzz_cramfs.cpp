// Extracts arbitrary bytes as a cramfs image: nothing may crash, read out of bounds, write
// outside the target folder or write more than the limit.
#include <cstdlib>

#include "FuzzScratch.h"
#include "host/firmware/CramfsExtractor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const FuzzScratch scratch;
    const std::string image = scratch.writeInput(data, size);
    const std::string target = scratch.path() + "/root";
    ExtractCramfsImage(image.c_str(), target.c_str(), 1 << 20);
    // Only the input and the root folder may exist in the scratch folder.
    if (FuzzScratch::entryCount(scratch.path()) > 2)
        abort();
    FuzzScratch::removeTree(target);
    return 0;
}
