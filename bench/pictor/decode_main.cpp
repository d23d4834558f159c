// Decoding speed of one port beside ffmpeg's single-threaded decode of the same 1080p stream,
// measured in the same run.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include <QApplication>
#include <QTemporaryDir>

#include "bench/support/BenchRuns.h"
#include "bench/support/FfmpegBench.h"
#include "platform/pictor/Pictor.h"
#include "tests/platform/pictor/MediaFixture.h"

using namespace MediaFixture;

namespace {

constexpr int kPictures = 300;
constexpr int kRuns = 3;
constexpr int kPort = 0;

// Pictures fed ahead of the port's decoding. Live ports skip to a waiting key picture once a
// second or more has queued, so the feed stays well under a second ahead to have every picture
// decoded.
constexpr int kFedAhead = 8;
// A run that takes longer than this is broken, not slow.
constexpr std::chrono::seconds kRunDeadline{120};

// Seconds for a port to decode every picture of the stream, fed as fast as it decodes; -1 when
// the port could not be opened or missed the deadline.
double timePort(const std::vector<std::vector<uint8_t>>& blocks, int pictures)
{
    const unsigned char header = 0;
    if (!PICTOR_OpenStream(kPort, &header, 1, 4096000) || !PICTOR_Play(kPort, 0))
        return -1;
    const auto start = std::chrono::steady_clock::now();
    const auto deadline = start + kRunDeadline;
    size_t fed = 0;
    int decoded = 0;
    bool late = false;
    for (; decoded < pictures && !late;
         decoded = PICTOR_GetBufferValue(kPort, PICTOR_BUF_DECODED_PICTURES)) {
        while (fed < blocks.size() && int(fed) < decoded + kFedAhead) {
            if (!PICTOR_InputData(kPort, blocks[fed].data(), int(blocks[fed].size()))) {
                PICTOR_CloseStream(kPort);
                return -1;
            }
            ++fed;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        late = std::chrono::steady_clock::now() > deadline;
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    PICTOR_CloseStream(kPort);
    if (late) {
        std::fprintf(stderr, "the port decoded %d of %d pictures in %lld s\n", decoded, pictures,
                     static_cast<long long>(kRunDeadline.count()));
        return -1;
    }
    return elapsed.count();
}

bool benchCodec(const QTemporaryDir& dir, Codec codec, const char* name)
{
    const QString raw = makeHdStream(dir, codec, kPictures);
    if (raw.isEmpty())
        return false;
    const auto units = accessUnits(raw);
    const auto blocks = splitBlocks(blockStream(units, codec, 25, 1920, 1080, 0));
    if (int(units.size()) != kPictures || int(blocks.size()) != kPictures)
        return false;

    std::vector<double> portSeconds;
    std::vector<double> ffmpegSeconds;
    for (int run = 0; run < kRuns; ++run) {
        portSeconds.push_back(timePort(blocks, kPictures));
        const FfmpegBench ffmpeg = FfmpegBench::decode(raw);
        if (portSeconds.back() <= 0 || !ffmpeg.valid)
            return false;
        ffmpegSeconds.push_back(ffmpeg.realSeconds);
    }
    const double portFps = kPictures / median(portSeconds);
    const double ffmpegFps = kPictures / median(ffmpegSeconds);
    std::printf("%s 1920x1080, %d pictures (median of %d runs): port %.1f fps, "
                "ffmpeg -threads 1 %.1f fps, ratio %.2f\n",
                name, kPictures, kRuns, portFps, ffmpegFps, portFps / ffmpegFps);
    return true;
}

} // namespace

int main(int argc, char* argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    return benchEachCodec(benchCodec);
}
