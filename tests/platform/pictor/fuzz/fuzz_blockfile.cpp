// Opens arbitrary bytes as a file of device media blocks (".h265x" recordings and downloads)
// and reads it through.
#include "FrameWalk.h"
#include "FuzzInputFile.h"
#include "platform/pictor/BlockFileSource.h"
#include "platform/pictor/Pictor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static FuzzInputFile input;
    int error = PICTOR_NOERROR;
    if (auto source = BlockFileSource::open(input.write(data, size), error))
        walkFrames(*source, data, size);
    return 0;
}
