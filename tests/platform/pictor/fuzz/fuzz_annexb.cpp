// Opens arbitrary bytes as a raw H.264 or H.265 file (the first byte's low bit picks the codec)
// and reads it through.
#include "FrameWalk.h"
#include "FuzzInputFile.h"
#include "platform/pictor/AnnexBFileSource.h"
#include "platform/pictor/Pictor.h"

extern "C" {
#include <libavcodec/codec_id.h>
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static FuzzInputFile input;
    if (size == 0)
        return 0;
    const int codec = (data[0] & 1) ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264;
    int error = PICTOR_NOERROR;
    if (auto source = AnnexBFileSource::open(input.write(data + 1, size - 1), codec, error))
        walkFrames(*source, data, size);
    return 0;
}
