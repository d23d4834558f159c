#include "SegmentConverter.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include "plugin/base/LightWeightLog.h"

namespace {

constexpr int kPollMs = 100;
// A segment is a few seconds of video; a converter still busy after this has hung.
constexpr qint64 kLongestRunMs = 5 * 60 * 1000;

const char* const kLogName = "CDecodeChannel::ConvertFile";

bool finished(QProcess& ffmpeg, const std::function<bool()>& cancelled)
{
    QElapsedTimer running;
    running.start();
    while (!ffmpeg.waitForFinished(kPollMs)) {
        if (ffmpeg.state() == QProcess::NotRunning)
            return false;
        if (cancelled() || running.elapsed() > kLongestRunMs) {
            ffmpeg.kill();
            ffmpeg.waitForFinished(-1);
            return false;
        }
    }
    return ffmpeg.exitStatus() == QProcess::NormalExit && ffmpeg.exitCode() == 0;
}

} // namespace

bool convertSegmentToH264(const QString& source, const QString& target,
                          const QString& workingFolder, const std::function<bool()>& cancelled)
{
    const QString program = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    if (program.isEmpty()) {
        printPluginLog(QStringLiteral("ffmpeg not found"), kLogName, LOG_ERROR);
        return false;
    }
    QProcess ffmpeg;
    ffmpeg.setWorkingDirectory(workingFolder);
    ffmpeg.setStandardInputFile(QProcess::nullDevice());
    ffmpeg.setStandardOutputFile(QProcess::nullDevice());
    ffmpeg.setStandardErrorFile(QProcess::nullDevice());
    // The segment holds what a device sent: it is read as raw H.265 and nothing else, so that
    // bytes which read as a playlist cannot make ffmpeg open the files or addresses it names.
    // No B pictures: the raw file keeps no presentation times, so pictures must come in the
    // order they are shown.
    ffmpeg.start(program,
                 {QStringLiteral("-f"), QStringLiteral("hevc"), QStringLiteral("-i"), source,
                  QStringLiteral("-vcodec"), QStringLiteral("h264"), QStringLiteral("-bf"),
                  QStringLiteral("0"), QStringLiteral("-y"), target});
    const bool converted =
        ffmpeg.waitForStarted(-1) && finished(ffmpeg, cancelled) && QFileInfo(target).size() > 0;
    if (!converted) {
        printPluginLog(
            QStringLiteral("ffmpeg failed on %1: exit %2").arg(source).arg(ffmpeg.exitCode()),
            kLogName, LOG_ERROR);
        QFile::remove(target);
    }
    return converted;
}
