// Live latency: from each block's hand-over by the device library to its picture drawn in its
// cell, with 16 channels of 1080p25 (8 H.264, 8 H.265) open in a 4 x 4 grid of a 1920 x 1080
// window, beside the frame interval (40 ms). The plug-in runs in this process with its real
// window offscreen and the real device library talking to the simulated recorder; the bench
// stands between the library and the plug-in's data callback to note when each block comes, and
// asks the decoding library, after each paint, which picture a cell has just drawn.

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include <QApplication>
#include <QJsonDocument>

#include "bench/support/BenchRuns.h"
#include "platform/ostrel/OstrelLoader.h"
#include "platform/pictor/Pictor.h"
#include "tests/plugin/core/live/DispatcherFixture.h"

namespace {

constexpr int kChannels = 16;
constexpr double kFrameIntervalMs = 1000.0 / 25;
constexpr int kRuns = 5;
constexpr int kRunMs = 10000;
constexpr int kWarmUpMs = 3000;
constexpr size_t kKeptBlocks = size_t(1) << 16; // per stream: 43 minutes at 25 per second
const QString kSerial = QStringLiteral("BENCHHD16");
const char kPassword[] = "admin123";

using Clock = std::chrono::steady_clock;

// One live stream as the plug-in asked for it: its callback, and when each of its video blocks
// came, by number from 0 (the decoding library numbers the pictures of a port the same way:
// the port opens before the stream, and a stream starts at a key frame).
struct Stream {
    OSTREL_FrameCallback callback = nullptr;
    void* user = nullptr;
    std::unique_ptr<std::atomic<int64_t>[]> arrivals { new std::atomic<int64_t>[ kKeptBlocks ] };
    std::atomic<int64_t> videoBlocks{0};

    bool arrivalOf(int64_t index, Clock::time_point& time) const
    {
        if (index < 0 || index >= videoBlocks.load() || index >= int64_t(kKeptBlocks))
            return false;
        time = Clock::time_point(Clock::duration(arrivals[size_t(index)].load()));
        return true;
    }
};

std::mutex g_streamsMutex;
std::deque<Stream> g_streams;            // never shrinks: callbacks may still run
std::map<int, Stream*> g_streamOfHandle; // by library handle
std::array<std::atomic<Stream*>, kChannels> g_streamOfChannel{};
decltype(OstrelLoader::OSTREL_SetRealDataCallBack_V2)::Function g_setCallback = nullptr;
decltype(OstrelLoader::OSTREL_DelRealDataCallBack_V2)::Function g_removeCallback = nullptr;

int onBlock(int handle, const OSTREL_FRAME_INFO* frame, void* user)
{
    auto* stream = static_cast<Stream*>(user);
    if (frame && frame->nFrameType != OSTREL_FRAME_AUDIO) {
        const int64_t index = stream->videoBlocks.load();
        if (index < int64_t(kKeptBlocks))
            stream->arrivals[size_t(index)] = Clock::now().time_since_epoch().count();
        stream->videoBlocks = index + 1;
    }
    return stream->callback(handle, frame, stream->user);
}

int setCallback(int handle, OSTREL_FrameCallback callback, void* user)
{
    Stream* stream;
    {
        std::lock_guard<std::mutex> lock(g_streamsMutex);
        g_streams.emplace_back();
        stream = &g_streams.back();
        stream->callback = callback;
        stream->user = user;
        g_streamOfHandle[handle] = stream;
    }
    const int channel = int(reinterpret_cast<intptr_t>(user));
    if (channel >= 0 && channel < kChannels)
        g_streamOfChannel[size_t(channel)] = stream;
    return g_setCallback(handle, &onBlock, stream);
}

int removeCallback(int handle, OSTREL_FrameCallback, void*)
{
    Stream* stream = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_streamsMutex);
        const auto found = g_streamOfHandle.find(handle);
        if (found != g_streamOfHandle.end())
            stream = found->second;
    }
    return g_removeCallback(handle, &onBlock, stream);
}

// The bench between the device library and the plug-in's live data callback.
void standBetweenLibraryAndPlugin()
{
    OstrelLoader& ostrel = OstrelLoader::instance();
    g_setCallback = ostrel.OSTREL_SetRealDataCallBack_V2.function();
    g_removeCallback = ostrel.OSTREL_DelRealDataCallBack_V2.function();
    ostrel.OSTREL_SetRealDataCallBack_V2 = &setCallback;
    ostrel.OSTREL_DelRealDataCallBack_V2 = &removeCallback;
}

// Latencies of the pictures drawn, each counted once; GUI thread.
struct Drawn {
    std::array<int64_t, kChannels> lastIndex{};
    std::vector<double> latenciesMs;
    bool measuring = false;
    int unmatched = 0;
};
Drawn g_drawn;

void onDrawn(int, QPainter*, void* user)
{
    const int channel = int(reinterpret_cast<intptr_t>(user));
    const Clock::time_point now = Clock::now();
    const int64_t index = PICTOR_GetBufferValue(channel, PICTOR_BUF_DRAWN_PICTURE);
    if (index < 0 || index == g_drawn.lastIndex[size_t(channel)] || !g_drawn.measuring)
        return;
    g_drawn.lastIndex[size_t(channel)] = index;
    Clock::time_point arrival;
    const Stream* stream = g_streamOfChannel[size_t(channel)].load();
    if (!stream || !stream->arrivalOf(index, arrival)) {
        ++g_drawn.unmatched;
        return;
    }
    g_drawn.latenciesMs.push_back(std::chrono::duration<double, std::milli>(now - arrival).count());
}

double percentile(std::vector<double> values, double fraction)
{
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(fraction * double(values.size())))];
}

bool succeeded(const QJsonObject& answer, const char* what)
{
    if (answer.value("Ret").toInt() == 100)
        return true;
    std::fprintf(stderr, "%s failed: %s\n", what,
                 QJsonDocument(answer).toJson(QJsonDocument::Compact).constData());
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    DispatcherFixture fixture;
    if (!fixture.start(QStringLiteral("recorder16hd.json"))) {
        std::fprintf(stderr, "cannot start the device program or the dispatcher\n");
        return 1;
    }
    standBetweenLibraryAndPlugin();
    const QJsonObject placement{
        {"MainType", 12},
        {"SubType", 2},
        {"Pos", QJsonObject{{"Left", 0}, {"Top", 0}, {"Width", 1920}, {"Height", 1080}}}};
    if (!succeeded(fixture.answerTo(fixture.loginRequest(kSerial, kPassword)), "log-in") ||
        !succeeded(fixture.answerTo({{"MainType", 3}, {"SubType", 3}}), "16 cells") ||
        !succeeded(fixture.answerTo(placement), "window placement") ||
        !succeeded(fixture.answerTo({{"MainType", 4}, {"SubType", 0}, {"Channel", -1}}),
                   "open all channels"))
        return 1;
    for (int channel = 0; channel < kChannels; ++channel) {
        g_drawn.lastIndex[size_t(channel)] = -1;
        PICTOR_RegisterDrawCallBack(channel, &onDrawn, reinterpret_cast<void*>(intptr_t(channel)));
    }
    serveEvents(kWarmUpMs);

    std::vector<double> p50s;
    std::vector<double> p99s;
    for (int run = 0; run < kRuns; ++run) {
        g_drawn.latenciesMs.clear();
        g_drawn.measuring = true;
        serveEvents(kRunMs);
        g_drawn.measuring = false;
        const std::vector<double>& latencies = g_drawn.latenciesMs;
        if (latencies.empty()) {
            std::fprintf(stderr, "run %d drew no pictures\n", run + 1);
            return 1;
        }
        p50s.push_back(percentile(latencies, 0.5));
        p99s.push_back(percentile(latencies, 0.99));
        std::printf("run %d: %zu pictures drawn (%.1f per cell per second), latency median "
                    "%.1f ms, 99th percentile %.1f ms, largest %.1f ms\n",
                    run + 1, latencies.size(), latencies.size() * 1000.0 / kRunMs / kChannels,
                    p50s.back(), p99s.back(), percentile(latencies, 1.0));
        std::fflush(stdout);
    }
    if (g_drawn.unmatched > 0)
        std::printf("(%d drawn pictures had no block to match)\n", g_drawn.unmatched);
    fixture.exchange({{"MainType", 9}});

    const double p99 = median(p99s);
    std::printf("\n16 channels of 1080p25 in a 4 x 4 grid (1920 x 1080), median of %d runs of "
                "%d s:\n"
                "  device library -> picture drawn, median            %8.1f ms\n"
                "  device library -> picture drawn, 99th percentile   %8.1f ms\n"
                "  frame interval at 25 fps (anchor)                   %8.1f ms\n"
                "  ratio (99th percentile / frame interval)            %8.2f\n",
                kRuns, kRunMs / 1000, median(p50s), p99, kFrameIntervalMs, p99 / kFrameIntervalMs);
    return 0;
}
