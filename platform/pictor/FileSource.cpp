/*
 * Chooses the reader for a file by its first 64 KiB. The device block format is checked first,
 * then a raw H.264 or H.265 stream as libavformat's probe sees it; anything else is opened as a
 * container.
 */
#include "FileSource.h"

#include <cstring>

#include <QFile>

extern "C" {
#include <libavformat/avformat.h>
}

#include "AnnexBFileSource.h"
#include "BlockFileSource.h"
#include "ContainerFileSource.h"
#include "Pictor.h"

namespace {

constexpr int kProbeBytes = 1 << 16;

// The codec of a raw H.264 or H.265 file as libavformat's probe sees it, or AV_CODEC_ID_NONE.
AVCodecID rawCodecOf(const QByteArray& name, const QByteArray& head)
{
    QByteArray padded = head;
    // libavformat's probe requires AVPROBE_PADDING_SIZE zero bytes past buf_size.
    padded.append(AVPROBE_PADDING_SIZE, '\0');
    AVProbeData probe;
    std::memset(&probe, 0, sizeof probe);
    probe.filename = name.constData();
    probe.buf = reinterpret_cast<unsigned char*>(padded.data());
    probe.buf_size = head.size();
    const AVInputFormat* format = av_probe_input_format(&probe, 1);
    if (format && std::strcmp(format->name, "h264") == 0)
        return AV_CODEC_ID_H264;
    if (format && std::strcmp(format->name, "hevc") == 0)
        return AV_CODEC_ID_HEVC;
    return AV_CODEC_ID_NONE;
}

} // namespace

std::unique_ptr<FileSource> FileSource::open(const QString& path, int& error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = PICTOR_ERR_FILE;
        return nullptr;
    }
    const QByteArray head = file.read(kProbeBytes);
    // Closed here; the chosen source opens the file again itself.
    file.close();
    if (head.isEmpty()) {
        error = PICTOR_ERR_FORMAT;
        return nullptr;
    }
    // Checked before the probe, so a block file is never taken for a raw stream.
    if (BlockFileSource::recognises(reinterpret_cast<const uchar*>(head.constData()), head.size()))
        return BlockFileSource::open(path, error);
    const AVCodecID rawCodec = rawCodecOf(QFile::encodeName(path), head);
    if (rawCodec != AV_CODEC_ID_NONE)
        return AnnexBFileSource::open(path, rawCodec, error);
    return ContainerFileSource::open(path, error);
}
