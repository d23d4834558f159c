#include "FolderOpener.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>

#include "plugin/base/LightWeightLog.h"

namespace {

constexpr int kTurnMs = 50;

} // namespace

QString FolderOpener::folderOf(const QString& path)
{
    const QFileInfo info(path);
    return QDir::cleanPath(info.isFile() ? info.absolutePath() : info.absoluteFilePath());
}

bool FolderOpener::open(const QString& folder, const QDeadlineTimer& deadline)
{
    const char* const function = "CPluginManage::openExplorer";
    // Any of them may end first: each is looked at in turn for a moment.
    for (int turn = 0; m_running.size() >= kMaxRunning; ++turn) {
        if (deadline.hasExpired()) {
            printPluginLog(QStringLiteral("open folder %1: %2 openers still running")
                               .arg(folder)
                               .arg(m_running.size()),
                           function, LOG_WARNING);
            return false;
        }
        const int slice = int(qMin<qint64>(kTurnMs, deadline.remainingTime()));
        m_running[turn % m_running.size()].process->waitForFinished(slice);
    }
    auto* process = new QProcess(this);
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    connect(process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
            [this, process] { forget(process); });
    process->start(QStringLiteral("xdg-open"), {folder});
    const bool started = process->waitForStarted();
    printPluginLog(QStringLiteral("open folder %1 started:%2").arg(folder).arg(started), function);
    if (!started) {
        process->deleteLater();
        return false;
    }
    m_running.append({process, folder});
    return true;
}

void FolderOpener::forget(QProcess* process)
{
    for (int i = 0; i < m_running.size(); ++i) {
        if (m_running[i].process == process) {
            m_running.removeAt(i);
            break;
        }
    }
    process->deleteLater();
}
