// Time from the page's "open all channels" on a 16-channel recorder to the first picture in
// every cell, beside the device library's own time to the first key frame of all 16 channels
// in the same run. The plug-in's figure includes what the anchor has (the device's streams
// starting), plus the decode channels, the window's cells, a GUI step before the streams and
// one after, and the decoding of the first picture; its answer travels to the page meanwhile.
// The anchor stays the library's plain loop, one channel after the other.

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include <QApplication>
#include <QJsonDocument>
#include <QTimer>

#include "bench/support/BenchRuns.h"
#include "platform/ostrel/OstrelLoader.h"
#include "platform/pictor/Pictor.h"
#include "plugin/core/CPluginManage.h"
#include "tests/plugin/core/live/DispatcherFixture.h"

namespace {

constexpr int kChannels = 16;
constexpr int kRuns = 5;
constexpr double kGiveUpSeconds = 60;
const QString kSerial = QStringLiteral("BENCHREC16");
const char kPassword[] = "admin123";

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

bool everyCellHasAPicture()
{
    for (int port = 0; port < kChannels; ++port) {
        if (PICTOR_GetBufferValue(port, PICTOR_BUF_DECODED_PICTURES) < 1)
            return false;
    }
    return true;
}

// The plug-in: "MainType" 4, "Channel" -1, sent as the page sends it; the GUI thread serves
// the dispatcher's GUI steps while it waits.
double openAllToFirstPictures(DispatcherFixture& fixture)
{
    fixture.exchange({{"MainType", 4}, {"SubType", 1}, {"Channel", -1}});
    CPluginManage* dispatcher = fixture.dispatcher();
    const QString request = QStringLiteral(R"({"MainType":4,"SubType":0,"Channel":-1,"Stream":0})");
    const Clock::time_point start = Clock::now();
    QMetaObject::invokeMethod(dispatcher, [=] { dispatcher->onRecvWebsocketMsg(request); });
    QTimer poll;
    poll.setTimerType(Qt::PreciseTimer);
    poll.start(1);
    while (!everyCellHasAPicture()) {
        if (secondsSince(start) > kGiveUpSeconds)
            return -1;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    const double seconds = secondsSince(start);
    fixture.exchange({{"MainType", 0}}); // the answer has gone out
    return seconds;
}

// The anchor: the same 16 streams straight from the device library, to the first key frame of
// each.
struct FirstFrames {
    std::array<std::atomic<bool>, kChannels> arrived{};
    std::atomic<int> count{0};

    static int onFrame(int, const OSTREL_FRAME_INFO* frame, void* user)
    {
        auto* self = static_cast<FirstFrames*>(user);
        const int channel = frame->nChannel;
        if (channel >= 0 && channel < kChannels && frame->nFrameType == OSTREL_FRAME_KEY &&
            !self->arrived[size_t(channel)].exchange(true))
            ++self->count;
        return 1;
    }
};

double libraryFirstKeyFrames(int port)
{
    OstrelLoader& ostrel = OstrelLoader::instance();
    OSTREL_DEVICE_INFO info{};
    int error = 0;
    const int login = ostrel.OSTREL_Login("127.0.0.1", port, "admin", kPassword, &info, &error,
                                          OSTREL_CONNECT_DIRECT);
    if (login <= 0)
        return -1;
    FirstFrames frames;
    std::vector<int> handles;
    const Clock::time_point start = Clock::now();
    for (int channel = 0; channel < kChannels; ++channel) {
        const int handle = ostrel.OSTREL_RealPlay(login, channel, OSTREL_STREAM_MAIN);
        ostrel.OSTREL_SetRealDataCallBack_V2(handle, &FirstFrames::onFrame, &frames);
        ostrel.OSTREL_MakeKeyFrame(login, channel, OSTREL_STREAM_MAIN);
        handles.push_back(handle);
    }
    while (frames.count < kChannels && secondsSince(start) < kGiveUpSeconds)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    const double seconds = frames.count == kChannels ? secondsSince(start) : -1;
    for (int handle : handles)
        ostrel.OSTREL_StopRealPlay(handle);
    ostrel.OSTREL_Logout(login);
    return seconds;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    DispatcherFixture fixture;
    if (!fixture.start(QStringLiteral("recorder16.json"))) {
        std::fprintf(stderr, "cannot start the device program or the dispatcher\n");
        return 1;
    }
    const QJsonObject login = fixture.answerTo(fixture.loginRequest(kSerial, kPassword));
    if (login.value("Ret").toInt() != 100) {
        std::fprintf(stderr, "log-in failed: %s\n",
                     QJsonDocument(login).toJson(QJsonDocument::Compact).constData());
        return 1;
    }
    fixture.exchange({{"MainType", 3}, {"SubType", 3}});

    // The first "open all" of a process is what a user sees, each browser session having its
    // own plug-in: fresh decoders and threads. It is printed apart; the median is of the runs
    // after it.
    std::vector<double> plugin;
    std::vector<double> library;
    for (int run = 0; run <= kRuns; ++run) {
        const double ours = openAllToFirstPictures(fixture);
        const double anchor = libraryFirstKeyFrames(fixture.device().port(kSerial));
        if (ours < 0 || anchor < 0) {
            std::fprintf(stderr, "run %d did not finish\n", run);
            return 1;
        }
        std::printf("%s %d: open all -> first picture in every cell %.1f ms, "
                    "library -> first key frame of every channel %.1f ms\n",
                    run == 0 ? "first run" : "run", run, ours * 1000, anchor * 1000);
        plugin.push_back(ours);
        library.push_back(anchor);
    }
    fixture.exchange({{"MainType", 9}});

    std::printf("\n16 channels (H.264 and H.265, 704x576 to 2560x1440), the process's first run:\n"
                "  open all channels -> first picture in every cell  %8.1f ms\n"
                "  device library -> first key frame of every channel %8.1f ms (anchor)\n"
                "  ratio                                               %8.2f\n",
                plugin[0] * 1000, library[0] * 1000, plugin[0] / library[0]);
    plugin.erase(plugin.begin());
    library.erase(library.begin());
    const double ours = median(plugin);
    const double anchor = median(library);
    std::printf("16 channels, median of the %d runs after the first:\n"
                "  open all channels -> first picture in every cell  %8.1f ms\n"
                "  device library -> first key frame of every channel %8.1f ms (anchor)\n"
                "  ratio                                               %8.2f\n",
                kRuns, ours * 1000, anchor * 1000, ours / anchor);
    return 0;
}
