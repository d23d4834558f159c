/*
 * Builds and checks test media by driving the ffmpeg command line and libavformat. encodeRaw makes
 * a raw H.264 or H.265 stream, accessUnits cuts it into packets with their key flags, blockStream
 * wraps those in device media blocks, and splitBlocks cuts that stream back into single blocks.
 * referencePictures and decodeG711 get ffmpeg's own decode to compare against, and psnr scores
 * pictures against it. Every ffmpeg call goes through runFfmpeg, which waits up to a minute and
 * counts only a normal exit with code 0 as success.
 */
#include "MediaFixture.h"

#include <cmath>

#include <QAtomicInt>
#include <QDir>
#include <QFile>
#include <QProcess>

extern "C" {
#include <libavformat/avformat.h>
}

#include "platform/mediaformat/DeviceMediaBlock.h"

namespace MediaFixture {

bool runFfmpeg(const QStringList& arguments, QByteArray* output)
{
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 QStringList{"-hide_banner", "-loglevel", "error", "-nostdin", "-y"} + arguments);
    // False when the process does not finish within 60 seconds or cannot start at all, for example
    // when no ffmpeg is on the PATH.
    if (!ffmpeg.waitForFinished(60000))
        return false;
    // Standard output is read only after the process ends, so all of it is held in memory.
    // Standard error is never read.
    if (output)
        *output = ffmpeg.readAllStandardOutput();
    // A crash gives CrashExit, so it fails even when the exit code happens to be 0.
    return ffmpeg.exitStatus() == QProcess::NormalExit && ffmpeg.exitCode() == 0;
}

// B pictures are turned off, so decode order matches display order. For H.265, keyint and
// min-keyint are set equal to get a fixed key spacing. Example: 10 frames with gop 25 give one key
// picture, the first.
bool encodeRaw(const QString& path, const QString& lavfiSource, int frames, Codec codec, int gop)
{
    QStringList arguments{"-f",        "lavfi",     "-i",
                          lavfiSource, "-frames:v", QString::number(frames),
                          "-pix_fmt",  "yuv420p"};
    if (codec == Codec::H264)
        arguments << "-c:v"
                  << "libx264"
                  << "-preset"
                  << "ultrafast"
                  << "-bf"
                  << "0"
                  << "-g" << QString::number(gop) << "-f"
                  << "h264";
    else
        arguments << "-c:v"
                  << "libx265"
                  << "-preset"
                  << "ultrafast"
                  << "-x265-params"
                  << QStringLiteral("bframes=0:keyint=%1:min-keyint=%1:log-level=error").arg(gop)
                  << "-f"
                  << "hevc";
    // The output path goes last. The -y that runFfmpeg adds lets an existing file be overwritten.
    return runFfmpeg(arguments << path);
}

// Returns an empty vector when the file cannot be opened. The loop ends at the first negative
// av_read_frame, so a read error ends it the same way the end of the file does.
std::vector<AccessUnit> accessUnits(const QString& rawPath)
{
    std::vector<AccessUnit> units;
    AVFormatContext* context = nullptr;
    const QByteArray name = QFile::encodeName(rawPath);
    if (avformat_open_input(&context, name.constData(), nullptr, nullptr) < 0)
        return units;
    AVPacket* packet = av_packet_alloc();
    while (av_read_frame(context, packet) >= 0) {
        // The packet bytes are copied into the QByteArray before av_packet_unref releases them.
        units.push_back({QByteArray(reinterpret_cast<const char*>(packet->data), packet->size),
                         (packet->flags & AV_PKT_FLAG_KEY) != 0});
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&context);
    return units;
}

// Only key units get the long header with codec, rate, size and time. The time is startTime plus
// whole seconds counted in units. Example: with rate 25, units 0 to 24 carry startTime and units
// 25 to 49 carry startTime + 1.
std::vector<uint8_t> blockStream(const std::vector<AccessUnit>& units, Codec codec, int rate,
                                 int width, int height, uint32_t startTime)
{
    std::vector<uint8_t> stream;
    const uint8_t nibble = codec == Codec::H264 ? DeviceMedia::CODEC_H264 : DeviceMedia::CODEC_H265;
    for (size_t i = 0; i < units.size(); ++i) {
        const auto* data = reinterpret_cast<const uint8_t*>(units[i].data.constData());
        const size_t size = size_t(units[i].data.size());
        if (units[i].key)
            DeviceMedia::appendKeyFrame(stream, nibble, uint8_t(rate), width, height,
                                        startTime + uint32_t(i / size_t(rate)), data, size);
        else
            DeviceMedia::appendOtherFrame(stream, data, size);
    }
    return stream;
}

// Stops at the end of the stream or at the first header that does not parse Ok, and drops any
// bytes left over. blockSize() is taken as the whole block length, header included, since the next
// block is read from there.
std::vector<std::vector<uint8_t>> splitBlocks(const std::vector<uint8_t>& stream)
{
    std::vector<std::vector<uint8_t>> blocks;
    size_t offset = 0;
    DeviceMedia::BlockInfo info;
    while (offset < stream.size() &&
           DeviceMedia::parseHeader(stream.data() + offset, stream.size() - offset, info) ==
               DeviceMedia::ParseResult::Ok) {
        blocks.emplace_back(stream.begin() + long(offset),
                            stream.begin() + long(offset + info.blockSize()));
        offset += info.blockSize();
    }
    return blocks;
}

// The port is ignored. The ordered atomic add makes the counts from another thread visible to the
// test.
void countFileEnd(int, void* counter)
{
    static_cast<QAtomicInt*>(counter)->fetchAndAddOrdered(1);
}

std::vector<QByteArray> referencePictures(const QString& path, int width, int height)
{
    std::vector<QByteArray> pictures;
    QByteArray raw;
    if (!runFfmpeg({"-i", path, "-f", "rawvideo", "-pix_fmt", "yuv420p", "-"}, &raw))
        return pictures;
    // An I420 picture is a full luma plane plus two quarter-size chroma planes. Example: 176x144
    // gives 38016 bytes. A trailing partial picture is dropped.
    const int size = width * height * 3 / 2;
    for (int offset = 0; offset + size <= raw.size(); offset += size)
        pictures.push_back(raw.mid(offset, size));
    return pictures;
}

QByteArray g711Tone(const QString& format, int sampleRate, double seconds)
{
    QByteArray samples;
    // The result of runFfmpeg is ignored, so on failure the bytes are empty or partial and callers
    // must check. Mono G.711 is one byte per sample: 0.2 s at 8000 Hz gives 1600 bytes.
    runFfmpeg({"-f", "lavfi", "-i",
               QStringLiteral("sine=frequency=440:sample_rate=%1:duration=%2")
                   .arg(sampleRate)
                   .arg(seconds),
               "-ac", "1", "-f", format, "-"},
              &samples);
    return samples;
}

QByteArray decodeG711(const QString& folder, const QString& format, const QByteArray& samples,
                      int sampleRate)
{
    // Raw G.711 has no header, so the format, rate and channel count must come before -i. The
    // samples are written to a file in the folder first.
    const QString input = QDir(folder).filePath(QStringLiteral("tone.") + format);
    QFile file(input);
    if (!file.open(QIODevice::WriteOnly) || file.write(samples) != samples.size())
        return QByteArray();
    file.close();
    QByteArray pcm;
    // s16le gives two bytes per input byte. Returns empty if the file write fails.
    runFfmpeg({"-f", format, "-ar", QString::number(sampleRate), "-ac", "1", "-i", input, "-f",
               "s16le", "-"},
              &pcm);
    return pcm;
}

// Mean squared error is squares / size, and PSNR is 10·log10(255² / MSE). Example: 4 bytes each
// off by 1 give MSE 1 and about 48.1 dB. Equal buffers, and size 0, return 1000 so there is no
// division by zero.
double psnr(const uint8_t* a, const uint8_t* b, size_t size)
{
    double squares = 0;
    for (size_t i = 0; i < size; ++i) {
        const double difference = double(a[i]) - double(b[i]);
        squares += difference * difference;
    }
    if (squares == 0)
        return 1000;
    return 10 * std::log10(255.0 * 255.0 * double(size) / squares);
}

} // namespace MediaFixture
