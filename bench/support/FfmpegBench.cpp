/*
 * Runs ffmpeg as a child process with -benchmark and reads its figures from standard error. decode
 * and copy only choose the arguments. run returns a FfmpegBench whose valid stays false on any
 * failure.
 */
#include "FfmpegBench.h"

#include <QProcess>
#include <QRegularExpression>

FfmpegBench FfmpegBench::decode(const QString& file)
{
    return run({"-threads", "1", "-benchmark", "-i", file, "-an", "-f", "null", "-"});
}

FfmpegBench FfmpegBench::copy(const QString& raw, const QString& format, const QString& target)
{
    return run({"-y", "-benchmark", "-f", format, "-i", raw, "-c", "copy", target});
}

FfmpegBench FfmpegBench::run(const QStringList& arguments)
{
    FfmpegBench bench;
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"), QStringList{"-hide_banner", "-nostdin"} + arguments);
    // Waits up to 600000 ms. A time-out or a nonzero exit code returns the default figures.
    if (!ffmpeg.waitForFinished(600000) || ffmpeg.exitCode() != 0)
        return bench;
    const QString output = QString::fromUtf8(ffmpeg.readAllStandardError());
    // Only the first line of this form is read.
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
