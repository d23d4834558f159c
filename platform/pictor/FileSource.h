#pragma once

#include <algorithm>
#include <memory>

#include <QString>

#include "EncodedFrame.h"

struct AVCodecParameters;

// A local file as a sequence of frames, with random access by picture for positions and steps.
class FileSource
{
public:
    virtual ~FileSource() = default;

    // Opens a file in the device block format, raw H.264/H.265 or a container libavformat
    // reads; null (and `error` set to a PictorError) when it holds no pictures this layer
    // decodes.
    static std::unique_ptr<FileSource> open(const QString& path, int& error);

    virtual int64_t pictureCount() const = 0;
    // The next frame in file order; false at the end of the file.
    virtual bool next(EncodedFrame& frame) = 0;
    // Goes back or forward to the last key picture at or before picture `index`; next() then
    // returns that picture (or the audio stored before it).
    virtual void seekToKeyBefore(int64_t index) = 0;
    // Parameters the decoder needs beyond the frames themselves (containers), or null.
    virtual const AVCodecParameters* codecParameters() const { return nullptr; }
};

// The last picture at or before `index` (kept inside 0 .. count - 1) for which isKey(picture)
// holds; 0 when none does.
template <typename IsKey> size_t lastKeyAtOrBefore(size_t count, int64_t index, IsKey isKey)
{
    if (count == 0)
        return 0;
    size_t picture = size_t(std::clamp<int64_t>(index, 0, int64_t(count) - 1));
    while (picture > 0 && !isKey(picture))
        --picture;
    return picture;
}
