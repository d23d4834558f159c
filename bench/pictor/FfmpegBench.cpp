/*
 * Runs ffmpeg single-threaded on a file into the null muxer and parses the user, system and real
 * seconds that -benchmark writes to standard error.
 */
#include "FfmpegBench.h"

#include <QProcess>
#include <QRegularExpression>

FfmpegBench FfmpegBench::decode(const QString& file)
{
    FfmpegBench bench;
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"), {"-hide_banner", "-nostdin", "-threads", "1",
                                            "-benchmark", "-i", file, "-an", "-f", "null", "-"});
    // Waits up to 600000 ms; a timeout, a nonzero exit or no matching line returns the result with
    // valid still false.
    if (!ffmpeg.waitForFinished(600000) || ffmpeg.exitCode() != 0)
        return bench;
    const QString output = QString::fromUtf8(ffmpeg.readAllStandardError());
    const QRegularExpression figures(
        QStringLiteral("bench: utime=([0-9.]+)s stime=([0-9.]+)s rtime=([0-9.]+)s"));
    const QRegularExpressionMatch match = figures.match(output);
    if (!match.hasMatch())
        return bench;
    bench.userSeconds = match.captured(1).toDouble();
    bench.systemSeconds = match.captured(2).toDouble();
    bench.realSeconds = match.captured(3).toDouble();
    bench.valid = true;
    return bench;
}
