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

// Seconds for a port to decode the whole stream, fed before it starts to play.
double timePort(const std::vector<uint8_t>& blocks, int pictures)
{
    const unsigned char header = 0;
    const int buffer = int(std::max<size_t>(blocks.size() + 1, 65536));
    if (!PICTOR_OpenStream(kPort, &header, 1, buffer) ||
        !PICTOR_InputData(kPort, blocks.data(), int(blocks.size())))
        return -1;
    const auto start = std::chrono::steady_clock::now();
    PICTOR_Play(kPort, 0);
    while (PICTOR_GetBufferValue(kPort, PICTOR_BUF_DECODED_PICTURES) < pictures)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    PICTOR_CloseStream(kPort);
    return elapsed.count();
}

bool benchCodec(const QTemporaryDir& dir, Codec codec, const char* name)
{
    const QString raw = makeHdStream(dir, codec, kPictures);
    if (raw.isEmpty())
        return false;
    const auto units = accessUnits(raw);
    const auto blocks = blockStream(units, codec, 25, 1920, 1080, 0);
    if (int(units.size()) != kPictures || blocks.size() > 64u * 1024 * 1024)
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
