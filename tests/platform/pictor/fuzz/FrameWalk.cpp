/*
 * Reads a source to its end, then seeks to key pictures chosen by up to four input bytes and reads
 * three frames after each seek. A source with no pictures, or a video frame numbered outside 0 to
 * pictureCount−1, aborts, and the fuzzer records that as a crash.
 */
#include "FrameWalk.h"

#include <cstdlib>

namespace {

constexpr int kReadsAfterSeek = 3;

// Reads one frame; false at the end of the source.
bool readFrame(FileSource& source, int64_t pictures)
{
    EncodedFrame frame;
    if (!source.next(frame))
        return false;
    if (frame.isVideo() && (frame.index < 0 || frame.index >= pictures))
        abort();
    return true;
}

} // namespace

void walkFrames(FileSource& source, const uint8_t* data, size_t size)
{
    const int64_t pictures = source.pictureCount();
    if (pictures <= 0)
        abort();
    while (readFrame(source, pictures)) {
    }
    for (size_t i = 0; i < size && i < 4; ++i) {
        // Byte 0 gives −1 and byte 255 gives pictures − 1. Example: with 100 pictures, byte 128
        // gives 12800/255 = 50, minus 1 is 49.
        source.seekToKeyBefore(int64_t(data[i]) * pictures / 255 - 1);
        for (int read = 0; read < kReadsAfterSeek; ++read)
            readFrame(source, pictures);
    }
}
