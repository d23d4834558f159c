// The recording paths' speed beside ffmpeg's stream copy ("-c copy") of the same 1080p stream,
// measured in the same run: the MP4 writer fed frame by frame, as a live channel feeds it, and
// the remux of a raw H.264 file, as a raw recording ends. Our times include opening the files
// (the remux also reads its input's parameters); ffmpeg's "rtime" covers its copying loop
// alone. Each run writes a new file, as a recording does: the previous run's output is removed
// first, outside the time, as ffmpeg truncates its target before its time starts.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "bench/support/BenchRuns.h"
#include "bench/support/FfmpegBench.h"
#include "plugin/media/CMp4Writer.h"
#include "tests/platform/pictor/MediaFixture.h"

using namespace MediaFixture;

namespace {

constexpr int kPictures = 300;
constexpr int kRate = 25;
constexpr int kRuns = 5;

double secondsOf(const QString& target, const std::function<bool()>& work)
{
    QFile::remove(target);
    const auto start = std::chrono::steady_clock::now();
    if (!work())
        return -1;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// ffmpeg's own wall time for copying the raw stream into MP4; -1 when it failed.
double ffmpegCopySeconds(const QString& raw, const QString& format, const QString& target)
{
    const FfmpegBench ffmpeg = FfmpegBench::copy(raw, format, target);
    return ffmpeg.valid ? ffmpeg.realSeconds : -1;
}

bool writeAll(const std::vector<AccessUnit>& units, Codec codec, const QString& target)
{
    CMp4Writer writer(target);
    for (const AccessUnit& unit : units) {
        Mp4VideoPacket packet;
        packet.nMediaType = CMp4Writer::MEDIA_VIDEO;
        packet.nNonKey = unit.key ? 0 : 1;
        packet.nCodec = codec == Codec::H264 ? CMp4Writer::CODEC_H264 : CMp4Writer::CODEC_H265;
        packet.pData = reinterpret_cast<const unsigned char*>(unit.data.constData());
        packet.nLength = unit.data.size();
        packet.nFrameRate = kRate;
        packet.nWidth = 1920;
        packet.nHeight = 1080;
        if (writer.WritePacket(packet) != 1)
            return false;
    }
    return true;
}

void report(const char* what, double ours, double ffmpeg, double megabytes)
{
    std::printf("%-34s %7.1f fps %7.1f MB/s | ffmpeg -c copy %7.1f fps %7.1f MB/s | ratio %.2f\n",
                what, kPictures / ours, megabytes / ours, kPictures / ffmpeg, megabytes / ffmpeg,
                ffmpeg / ours);
}

bool benchCodec(const QTemporaryDir& dir, Codec codec, const char* name)
{
    const QString raw = makeHdStream(dir, codec, kPictures);
    const QString format = codec == Codec::H264 ? "h264" : "hevc";
    if (raw.isEmpty())
        return false;
    const std::vector<AccessUnit> units = accessUnits(raw);
    if (int(units.size()) != kPictures)
        return false;
    const double megabytes = QFileInfo(raw).size() / 1e6;

    std::vector<double> writer, remux, ffmpeg;
    for (int run = 0; run < kRuns; ++run) {
        const QString written = dir.filePath("w.mp4");
        writer.push_back(secondsOf(written, [&] { return writeAll(units, codec, written); }));
        const QString remuxed = dir.filePath("r.mp4");
        if (codec == Codec::H264)
            remux.push_back(
                secondsOf(remuxed, [&] { return CMp4Writer::Remux(raw, remuxed) == 0; }));
        ffmpeg.push_back(ffmpegCopySeconds(raw, format, dir.filePath("f.mp4")));
    }
    const auto failed = [](const std::vector<double>& times) {
        return std::any_of(times.begin(), times.end(), [](double t) { return t <= 0; });
    };
    if (failed(writer) || failed(remux) || failed(ffmpeg))
        return false;
    std::printf("%s 1920x1080, %d pictures, %.1f MB (median of %d runs):\n", name, kPictures,
                megabytes, kRuns);
    report("  writer, frame by frame", median(writer), median(ffmpeg), megabytes);
    if (!remux.empty())
        report("  remux of the raw file", median(remux), median(ffmpeg), megabytes);
    return true;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    return benchEachCodec(benchCodec);
}
