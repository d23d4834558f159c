#include "ChooserProcess.h"

#include <signal.h>
#include <sys/prctl.h>

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QPointer>
#include <QProcess>

#include "plugin/base/LightWeightLog.h"
#include "plugin/media/LocalInfo.h"

namespace ChooserProcess {

namespace {

// A dialog nobody can answer any more ends with the plug-in (with the thread that started it).
class ChooserChild : public QProcess
{
public:
    using QProcess::QProcess;

protected:
    void setupChildProcess() override { prctl(PR_SET_PDEATHSIG, SIGTERM); }
};

// The chooser each owner has open, kept by its own object: the owner may run other programs.
QMutex g_openMutex;
QHash<const QObject*, QPointer<ChooserChild>> g_open;

bool hasOpenChooser(const QObject* owner)
{
    QMutexLocker lock(&g_openMutex);
    return !g_open.value(owner).isNull();
}

void keepOpen(const QObject* owner, ChooserChild* process)
{
    QMutexLocker lock(&g_openMutex);
    g_open.insert(owner, process);
}

// Leaves the owner, so that another chooser may start, and goes once its signals are done.
void release(const QObject* owner, ChooserChild* process)
{
    {
        QMutexLocker lock(&g_openMutex);
        if (g_open.value(owner) == process)
            g_open.remove(owner);
    }
    process->setParent(nullptr);
    process->deleteLater();
}

} // namespace

QString programPath()
{
    const QDir folder(LocalSettings::applicationFolder());
    for (const QString& candidate : {folder.filePath(QStringLiteral("Browse")),
                                     folder.filePath(QStringLiteral("../Browse"))}) {
        const QFileInfo program(candidate);
        if (program.isFile() && program.isExecutable())
            return program.absoluteFilePath();
    }
    return QString();
}

bool start(QObject* owner, int kind, int flag, Finished finished)
{
    const char* const function = "ChooserProcess::start";
    // Every chooser holds a process and a dialog: a page that asks again and again gets one.
    if (hasOpenChooser(owner)) {
        printPluginLog(QStringLiteral("a chooser is open already"), function, LOG_WARNING);
        return false;
    }
    const QString program = programPath();
    if (program.isEmpty()) {
        printPluginLog(QStringLiteral("no chooser program found"), function, LOG_ERROR);
        finished(false, QByteArray());
        return true;
    }
    auto* process = new ChooserChild(owner);
    keepOpen(owner, process);
    process->setStandardErrorFile(QProcess::nullDevice());
    QObject::connect(process, &QProcess::errorOccurred, owner,
                     [owner, process, finished](QProcess::ProcessError error) {
                         // A chooser that started reports its end through finished().
                         if (error != QProcess::FailedToStart)
                             return;
                         printPluginLog(
                             QStringLiteral("start chooser failed:%1").arg(process->errorString()),
                             "ChooserProcess::start", LOG_ERROR);
                         release(owner, process);
                         finished(false, QByteArray());
                     });
    QObject::connect(process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), owner,
                     [owner, process, finished](int exitCode, QProcess::ExitStatus exitStatus) {
                         const bool chosen = exitCode == 0 && exitStatus == QProcess::NormalExit;
                         const QByteArray output = process->readAllStandardOutput();
                         release(owner, process);
                         finished(chosen, output);
                     });
    process->start(program, {QString::number(kind), QString::number(flag)}, QIODevice::ReadWrite);
    return true;
}

} // namespace ChooserProcess
