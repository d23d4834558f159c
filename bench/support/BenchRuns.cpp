/*
 * Helpers the benchmarks share: the median of run times, a timed run of the event loop, the
 * ffmpeg-made HD test stream, and a driver that runs a benchmark for both codecs in one temporary
 * folder.
 */
#include "BenchRuns.h"

#include <algorithm>
#include <cstdio>

#include <QEventLoop>
#include <QTimer>

using namespace MediaFixture;

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    // For an even count this is the upper middle value: of 4 values, index 2, the third smallest.
    return values[values.size() / 2];
}

void serveEvents(int milliseconds)
{
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

QString makeHdStream(const QTemporaryDir& dir, Codec codec, int pictures)
{
    const QString raw = dir.filePath(codec == Codec::H264 ? "hd.h264" : "hd.h265");
    if (!encodeRaw(raw, QStringLiteral("testsrc2=size=1920x1080:rate=25"), pictures, codec, 50))
        return QString();
    return raw;
}

int benchEachCodec(const std::function<bool(const QTemporaryDir&, Codec, const char*)>& bench)
{
    QTemporaryDir dir;
    if (!dir.isValid() || !bench(dir, Codec::H264, "H.264") || !bench(dir, Codec::H265, "H.265")) {
        std::fprintf(stderr, "benchmark failed\n");
        return 1;
    }
    return 0;
}
