// CPU per cell while 16 CIF streams at 25 pictures per second are decoded and drawn at once,
// beside ffmpeg's single-threaded decode of the same stream at the same rate, in one run.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include <sys/resource.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGridLayout>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include "FfmpegBench.h"
#include "MediaFixture.h"
#include "Pictor.h"

using namespace MediaFixture;

namespace {

constexpr int kCells = 16;
constexpr int kColumns = 4;
constexpr int kWidth = 352;
constexpr int kHeight = 288;
constexpr int kRate = 25;
constexpr int kPictures = 250;
constexpr int kWarmUpMs = 2000;
constexpr int kMeasureMs = 10000;

std::array<std::atomic<int>, kCells> g_drawn{};

void countDrawn(int, QPainter*, void* user)
{
    ++g_drawn[size_t(reinterpret_cast<quintptr>(user))];
}

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

int drawnInAll()
{
    int drawn = 0;
    for (const auto& count : g_drawn)
        drawn += count.load();
    return drawn;
}

void serveEvents(int milliseconds)
{
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

// Sends every port its next block 25 times a second, as 16 devices would.
class Devices
{
public:
    explicit Devices(std::vector<std::vector<uint8_t>> blocks) : m_blocks(std::move(blocks))
    {
        m_thread = std::thread([this] { run(); });
    }
    ~Devices()
    {
        m_bStop = true;
        m_thread.join();
    }

private:
    void run()
    {
        auto due = std::chrono::steady_clock::now();
        for (size_t picture = 0; !m_bStop; ++picture) {
            const auto& block = m_blocks[picture % m_blocks.size()];
            for (int port = 0; port < kCells; ++port)
                PICTOR_InputData(port, block.data(), int(block.size()));
            due += std::chrono::microseconds(1000000 / kRate);
            std::this_thread::sleep_until(due);
        }
    }

    std::vector<std::vector<uint8_t>> m_blocks;
    std::atomic<bool> m_bStop{false};
    std::thread m_thread;
};

} // namespace

int main(int argc, char* argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    QTemporaryDir dir;
    const QString raw = dir.filePath("cif.h264");
    if (!encodeRaw(raw, QStringLiteral("testsrc2=size=352x288:rate=25"), kPictures, Codec::H264,
                   50)) {
        std::fprintf(stderr, "cannot make the stream\n");
        return 1;
    }
    const auto blocks =
        splitBlocks(blockStream(accessUnits(raw), Codec::H264, kRate, kWidth, kHeight, 0));

    QWidget grid;
    auto* layout = new QGridLayout(&grid);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    std::array<QWidget*, kCells> cells{};
    for (int cell = 0; cell < kCells; ++cell) {
        cells[size_t(cell)] = new QWidget(&grid);
        cells[size_t(cell)]->setFixedSize(kWidth, kHeight);
        layout->addWidget(cells[size_t(cell)], cell / kColumns, cell % kColumns);
    }
    grid.show();
    const unsigned char header = 0;
    for (int port = 0; port < kCells; ++port) {
        PICTOR_OpenStream(port, &header, 1, 2048000);
        PICTOR_RegisterDrawCallBack(port, countDrawn, reinterpret_cast<void*>(quintptr(port)));
        if (!PICTOR_Play(port, cells[size_t(port)]->winId())) {
            std::fprintf(stderr, "cannot play port %d\n", port);
            return 1;
        }
    }

    double cpu = 0;
    double wall = 0;
    int drawn = 0;
    {
        Devices devices(blocks);
        serveEvents(kWarmUpMs);
        const double cpuBefore = cpuSeconds();
        const int drawnBefore = drawnInAll();
        QElapsedTimer timer;
        timer.start();
        serveEvents(kMeasureMs);
        wall = timer.elapsed() / 1000.0;
        cpu = cpuSeconds() - cpuBefore;
        drawn = drawnInAll() - drawnBefore;
    }
    for (int port = 0; port < kCells; ++port)
        PICTOR_CloseStream(port);

    const FfmpegBench ffmpeg = FfmpegBench::decode(raw);
    if (!ffmpeg.valid) {
        std::fprintf(stderr, "ffmpeg failed\n");
        return 1;
    }
    const double perCell = 100.0 * cpu / wall / kCells;
    const double anchor =
        100.0 * (ffmpeg.userSeconds + ffmpeg.systemSeconds) / (double(kPictures) / kRate);
    std::printf("%d CIF cells at %d fps: %.2f%% of a core per cell (decode, scale, draw; %.1f "
                "pictures drawn per cell per second), ffmpeg -threads 1 decode alone at %d fps: "
                "%.2f%% of a core, ratio %.2f\n",
                kCells, kRate, perCell, drawn / wall / kCells, kRate, anchor, perCell / anchor);
    return 0;
}
