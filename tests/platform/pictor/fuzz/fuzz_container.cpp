// Opens arbitrary bytes as a container file (AVI, MP4 and whatever else libavformat would take
// for one) and reads it through.
#include "FrameWalk.h"
#include "FuzzInputFile.h"
#include "platform/pictor/ContainerFileSource.h"
#include "platform/pictor/Pictor.h"

extern "C" {
#include <libavutil/log.h>
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static FuzzInputFile input;
    av_log_set_level(AV_LOG_QUIET);
    int error = PICTOR_NOERROR;
    if (auto source = ContainerFileSource::open(input.write(data, size), error))
        walkFrames(*source, data, size);
    return 0;
}
