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
    return QDir::cleanPath(info.isDir() ? info.absoluteFilePath() : info.absolutePath());
}

bool FolderOpener::open(const QString& folder, const QDeadlineTimer& deadline)
{
    const char* const function = "CPluginManage::openExplorer";
    // Any of them may end first: each is looked at in turn for a moment. Once a request has
    // waited in vain, the next ones wait no more until one has ended: many requests at once
    // would otherwise hold up the page's others for a wait each.
    if (m_running.size() >= kMaxRunning) {
        // Those that have ended meanwhile are seen first (their ends may not have been handled).
        const QList<Opener> running = m_running;
        for (const Opener& opener : running)
            opener.process->waitForFinished(0);
    }
    for (int turn = 0; m_running.size() >= kMaxRunning; ++turn) {
        if (m_bWaitedInVain || deadline.hasExpired()) {
            m_bWaitedInVain = true;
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
    m_bWaitedInVain = false;
    for (int i = 0; i < m_running.size(); ++i) {
        if (m_running[i].process == process) {
            m_running.removeAt(i);
            break;
        }
    }
    process->deleteLater();
}
