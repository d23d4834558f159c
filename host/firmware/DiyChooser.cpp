/*
 * Runs the Browse program from the application folder as one file chooser per session and hands
 * what it chose to the session's work. startDiyChooser ends the session's earlier chooser, starts
 * a new one as a child of the server and records its pid in pChoosers. When the chooser exits,
 * finishChooser clears that entry, reads the path from standard output if the exit was normal with
 * code 0, and queues `work` through sessionWork().whenIdle. The answer `work` finishes with is
 * sent to the browser. A negative value in pChoosers marks a chooser whose session has ended.
 */
#include <signal.h>

#include <QProcess>

#include "CDiyFirmware.h"
#include "DiyFirmwareRequests.h"
#include "DiyRequestParts.h"
#include "ThreadBoundProcess.h"
#include "common/LogLine.h"

namespace {

QString chooserProgram()
{
    return CDiyFirmware::getInstance()->applicationFolder() + QStringLiteral("/Browse");
}

// The chooser's standard output up to its first zero byte, as it wrote it.
QByteArray chosenPath(QProcess& process)
{
    QByteArray output = process.readAllStandardOutput();
    const int zero = output.indexOf('\0');
    if (zero >= 0)
        output.truncate(zero);
    return output;
}

void finishChooser(const DiyRequestServer& server, int nSessionID, QProcess* process, qint64 pid,
                   bool chose, Json::Value answer, const char* pathKey, const QString& func,
                   const DiyChooserWork& work)
{
    // The process object is deleted only after control returns to the event loop, so its output is
    // still readable below.
    process->deleteLater();
    QHash<int, qint64>& choosers = *server.pChoosers;
    const auto entry = choosers.find(nSessionID);
    if (entry != choosers.end()) {
        if (entry.value() < 0) // ended with its session: nobody is left to answer
            return;
        if (entry.value() == pid) // finished: its id may soon name another process
            choosers.erase(entry);
    }
    // A session that has gone gets no answer.
    if (!server.hasSession(nSessionID))
        return;

    QString path;
    if (chose) {
        const QByteArray output = chosenPath(*process);
        answer[pathKey] = output.toStdString();
        path = QString::fromUtf8(output);
    }
    // Everything is captured by value, so `work` runs once the session has no job running, long
    // after this function has returned.
    CDiyFirmware::getInstance()->sessionWork().whenIdle(nSessionID, [=] {
        work(path, answer, [server, nSessionID, func](const Json::Value& finished) {
            sendDiyAnswer(server, nSessionID, finished, func);
        });
    });
}

} // namespace

bool terminateChooserProcess(QObject* server, qint64 pid)
{
    const auto processes = server->findChildren<QProcess*>(QString(), Qt::FindDirectChildrenOnly);
    for (QProcess* process : processes) {
        // Only a running direct child of the server with this pid is signalled, so a pid that has
        // been reused by another process is left alone.
        if (process->processId() == pid && process->state() != QProcess::NotRunning)
            return ::kill(pid_t(pid), SIGTERM) == 0;
    }
    return false;
}

void startDiyChooser(const DiyRequestServer& server, int nSessionID, const Json::Value& answer,
                     const char* pathKey, const QStringList& arguments, const QString& func,
                     DiyChooserWork work)
{
    QHash<int, qint64>& choosers = *server.pChoosers;
    const qint64 earlier = choosers.value(nSessionID, -1);
    if (earlier >= 0)
        terminateChooserProcess(server.pServer, earlier);

    QProcess* process = new CThreadBoundProcess(server.pServer);
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process->start(chooserProgram(), arguments);
    // If the chooser cannot start, `work` still runs with an empty path and an unchanged answer,
    // so the browser is still answered.
    if (!process->waitForStarted()) {
        diyLog(func, LOG_ERROR,
               QStringLiteral("start chooser failed:%1").arg(process->errorString()));
        choosers.remove(nSessionID);
        finishChooser(server, nSessionID, process, -1, false, answer, pathKey, func, work);
        return;
    }
    const qint64 pid = process->processId();
    choosers.insert(nSessionID, pid);
    QObject::connect(process, qOverload<int, QProcess::ExitStatus>(&QProcess::finished),
                     server.pServer, [=](int exitCode, QProcess::ExitStatus exitStatus) {
                         const bool chose = exitCode == 0 && exitStatus == QProcess::NormalExit;
                         finishChooser(server, nSessionID, process, pid, chose, answer, pathKey,
                                       func, work);
                     });
}
