/*
 * Starts and watches helper programs for tests. ChildProcess wraps a ProcessOfTest, whose
 * fork-time hook ties the child's life to the test process, and it kills the child when destroyed.
 * waitForLine and allStandardOutput share the m_stdout buffer, so lines consumed while waiting
 * still appear in the full output. PythonPeer starts a script and reads the port it announces
 * before it is used.
 */
#include "ChildProcess.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QTest>

#include "EndsWithTest.h"
#include "TestPaths.h"

bool waitUntil(const std::function<bool()>& condition, int timeoutMs)
{
    return QTest::qWaitFor(condition, timeoutMs);
}

QList<qint64> processesOf(const QString& program)
{
    QList<qint64> pids;
    // Compared with each /proc/<pid>/exe link target; /proc entries whose names are not numbers
    // are skipped.
    const QString target = QFileInfo(program).canonicalFilePath();
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool isPid = false;
        const qint64 pid = entry.toLongLong(&isPid);
        if (isPid && QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget() == target)
            pids << pid;
    }
    return pids;
}

void ProcessOfTest::setupChildProcess()
{
    // Runs in the child between fork and exec.
    endWithTest(pid_t(m_nTest));
}

ChildProcess::~ChildProcess()
{
    kill();
}

void ChildProcess::setEnvironment(const QProcessEnvironment& environment)
{
    m_process.setProcessEnvironment(environment);
}

bool ChildProcess::start(const QString& program, const QStringList& arguments,
                         const QString& workingFolder)
{
    if (!workingFolder.isEmpty())
        m_process.setWorkingDirectory(workingFolder);
    m_process.start(program, arguments);
    return m_process.waitForStarted(kTestWaitMs);
}

QString ChildProcess::waitForLine(const QString& prefix, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        while (m_process.canReadLine()) {
            const QByteArray line = m_process.readLine();
            m_stdout.append(line);
            const QString text = QString::fromUtf8(line).trimmed();
            if (text.startsWith(prefix))
                return text.mid(prefix.size()).trimmed();
        }
        // Checked only after draining, so lines a program printed just before exiting are still
        // searched.
        if (deadline.hasExpired() || m_process.state() == QProcess::NotRunning)
            return {};
        // Clamped to at least 1 ms, so the wait never gets 0 or a negative value as the deadline
        // runs out.
        m_process.waitForReadyRead(static_cast<int>(qMax<qint64>(1, deadline.remainingTime())));
    }
}

bool ChildProcess::waitForExit(int timeoutMs)
{
    if (m_process.state() == QProcess::NotRunning)
        return true;
    return m_process.waitForFinished(timeoutMs);
}

void ChildProcess::kill()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        // Waits so the killed process is reaped before the QProcess is destroyed.
        m_process.waitForFinished(5000);
    }
}

QByteArray ChildProcess::allStandardOutput()
{
    m_stdout.append(m_process.readAllStandardOutput());
    return m_stdout;
}

QByteArray ChildProcess::allStandardError()
{
    m_stderr.append(m_process.readAllStandardError());
    return m_stderr;
}

bool PythonPeer::start(const QString& script, const QStringList& arguments)
{
    if (!ChildProcess::start(TestPaths::python(), QStringList{script} + arguments))
        return false;
    // A missing line gives an empty string, whose toInt is 0, so start then fails.
    m_nPort = waitForLine(QStringLiteral("PORT ")).toInt();
    return m_nPort > 0;
}
