// CPU of 16 streams at 25 pictures per second decoded and drawn at once in a 4 x 4 grid, beside
// 16 single-threaded ffmpeg processes decoding the same 16 streams at once at the same rate
// ("-threads 1 -re ... -f null -") for as long as the cells run, in one run: CIF pictures in
// cells of their own size, then 1080p pictures scaled into the cells of a 1920 x 1080 grid.
// The anchor's CPU is the children's, less that of 16 runs that stop after one picture, which
// leaves out starting ffmpeg and probing the stream. The ratio is against that anchor. A second
// line gives, for reference, one ffmpeg decoding one stream alone as fast as it can.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include <sys/resource.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QGridLayout>
#include <QTemporaryDir>
#include <QWidget>

#include "bench/pictor/PacedFfmpeg.h"
#include "bench/support/BenchRuns.h"
#include "bench/support/FfmpegBench.h"
#include "platform/pictor/Pictor.h"
#include "tests/platform/pictor/MediaFixture.h"

using namespace MediaFixture;

namespace {

constexpr int kCells = 16;
constexpr int kColumns = 4;
constexpr int kRate = 25;
constexpr int kPictures = 250;
constexpr int kRuns = 5;
constexpr int kWarmUpMs = 2000;
constexpr int kMeasureMs = 5000;
// The anchor decodes what the cells are given in a run: warm-up and measure.
constexpr int kAnchorPictures = (kWarmUpMs + kMeasureMs) * kRate / 1000;
constexpr std::chrono::seconds kAnchorDeadline{120};

struct CellsCase {
    const char* name;
    QSize picture;
    QSize cell;
    // The single-stream reference decodes the stream this many times over in one run, so that
    // its figure rests on a second or more of decoding: a CIF stream alone takes 50 ms, within
    // the noise of a busy machine.
    int anchorRepeats;
};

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

// Sends every port its next block 25 times a second, as 16 devices would.
class Devices
{
public:
    explicit Devices(const std::vector<std::vector<uint8_t>>& blocks) : m_blocks(blocks)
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

    const std::vector<std::vector<uint8_t>>& m_blocks;
    std::atomic<bool> m_bStop{false};
    std::thread m_thread;
};

// The grid of the case, shown, with a playing port in every cell.
class Grid
{
public:
    explicit Grid(const QSize& cellSize)
    {
        auto* layout = new QGridLayout(&m_window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        for (int cell = 0; cell < kCells; ++cell) {
            m_cells[size_t(cell)] = new QWidget(&m_window);
            m_cells[size_t(cell)]->setFixedSize(cellSize);
            layout->addWidget(m_cells[size_t(cell)], cell / kColumns, cell % kColumns);
        }
        m_window.show();
    }

    bool play()
    {
        const unsigned char header = 0;
        for (int port = 0; port < kCells; ++port) {
            if (!PICTOR_OpenStream(port, &header, 1, 4096000) ||
                !PICTOR_RegisterDrawCallBack(port, countDrawn,
                                             reinterpret_cast<void*>(quintptr(port))) ||
                !PICTOR_Play(port, m_cells[size_t(port)]->winId()))
                return false;
        }
        return true;
    }

    ~Grid()
    {
        for (int port = 0; port < kCells; ++port)
            PICTOR_CloseStream(port);
    }

private:
    QWidget m_window;
    std::array<QWidget*, kCells> m_cells{};
};

struct CellsRun {
    double coresPerCell = 0;
    double drawnPerCellPerSecond = 0;
};

CellsRun measureCells(const QSize& cellSize, const std::vector<std::vector<uint8_t>>& blocks)
{
    Grid grid(cellSize);
    if (!grid.play())
        return {};
    Devices devices(blocks);
    serveEvents(kWarmUpMs);
    const double cpuBefore = cpuSeconds();
    const int drawnBefore = drawnInAll();
    QElapsedTimer timer;
    timer.start();
    serveEvents(kMeasureMs);
    const double wall = timer.elapsed() / 1000.0;
    return {(cpuSeconds() - cpuBefore) / wall / kCells,
            (drawnInAll() - drawnBefore) / wall / kCells};
}

// Share of a core per stream of 16 paced ffmpeg decoding `raw` at once; -1 when one failed.
double measurePacedAnchor(const QString& raw)
{
    const double startUp = PacedFfmpeg::cpuSeconds(raw, kCells, 1, kAnchorDeadline);
    const double paced = PacedFfmpeg::cpuSeconds(raw, kCells, kAnchorPictures, kAnchorDeadline);
    if (startUp < 0 || paced < 0)
        return -1;
    const double decodingSeconds = double(kAnchorPictures - 1) / kRate;
    return (paced - startUp) / kCells / decodingSeconds;
}

// The raw stream `times` over, one copy after the other (each begins with its parameter sets).
bool writeRepeated(const QString& raw, int times, const QString& target)
{
    QFile source(raw);
    QFile repeated(target);
    if (!source.open(QIODevice::ReadOnly) || !repeated.open(QIODevice::WriteOnly))
        return false;
    const QByteArray stream = source.readAll();
    for (int copy = 0; copy < times; ++copy) {
        if (repeated.write(stream) != stream.size())
            return false;
    }
    return true;
}

// The median of the runs' ratios, each measured within its own run.
double medianRatio(const std::vector<double>& ours, const std::vector<double>& anchor)
{
    std::vector<double> ratios;
    for (size_t run = 0; run < ours.size(); ++run)
        ratios.push_back(ours[run] / anchor[run]);
    return median(ratios);
}

bool benchCase(const QTemporaryDir& dir, const CellsCase& bench)
{
    const QString raw = dir.filePath(QStringLiteral("%1.h264").arg(bench.name));
    const QString source = QStringLiteral("testsrc2=size=%1x%2:rate=%3")
                               .arg(bench.picture.width())
                               .arg(bench.picture.height())
                               .arg(kRate);
    if (!encodeRaw(raw, source, kPictures, Codec::H264, 50))
        return false;
    const auto blocks = splitBlocks(blockStream(accessUnits(raw), Codec::H264, kRate,
                                                bench.picture.width(), bench.picture.height(), 0));
    const QString repeated = dir.filePath(QStringLiteral("%1-repeated.h264").arg(bench.name));
    if (!writeRepeated(raw, bench.anchorRepeats, repeated))
        return false;

    std::vector<double> ours;
    std::vector<double> drawn;
    std::vector<double> anchor;
    std::vector<double> single;
    for (int run = 0; run < kRuns; ++run) {
        const CellsRun cells = measureCells(bench.cell, blocks);
        const double paced = measurePacedAnchor(raw);
        const FfmpegBench ffmpeg = FfmpegBench::decode(repeated);
        if (cells.coresPerCell <= 0 || paced <= 0 || !ffmpeg.valid)
            return false;
        ours.push_back(cells.coresPerCell);
        drawn.push_back(cells.drawnPerCellPerSecond);
        anchor.push_back(paced);
        const double singleSeconds = double(kPictures) * bench.anchorRepeats / kRate;
        single.push_back((ffmpeg.userSeconds + ffmpeg.systemSeconds) / singleSeconds);
    }
    std::printf("%d %s cells (%dx%d pictures in %dx%d cells) at %d fps, median of %d runs: "
                "%.2f%% of a core per cell (decode, scale, draw; %.1f pictures drawn per cell "
                "per second), %d ffmpeg -threads 1 -re decoding at once: %.2f%% of a core each, "
                "ratio %.2f\n",
                kCells, bench.name, bench.picture.width(), bench.picture.height(),
                bench.cell.width(), bench.cell.height(), kRate, kRuns, 100 * median(ours),
                median(drawn), kCells, 100 * median(anchor), medianRatio(ours, anchor));
    std::printf("  reference: one ffmpeg -threads 1 decoding one stream alone, unpaced: %.2f%% of "
                "a core at %d fps, ratio %.2f\n",
                100 * median(single), kRate, medianRatio(ours, single));
    std::fflush(stdout);
    return true;
}

} // namespace

int main(int argc, char* argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    QTemporaryDir dir;
    const CellsCase cases[] = {
        {"CIF", QSize(352, 288), QSize(352, 288), 20},
        {"1080p", QSize(1920, 1080), QSize(480, 270), 2},
    };
    for (const CellsCase& bench : cases) {
        if (!dir.isValid() || !benchCase(dir, bench)) {
            std::fprintf(stderr, "benchmark failed: %s cells\n", bench.name);
            return 1;
        }
    }
    return 0;
}
