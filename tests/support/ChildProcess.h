#pragma once

#include <functional>

#include <QCoreApplication>
#include <QProcess>
#include <QStringList>

// How long tests wait for a condition by default: generous, because a loaded machine (CI on
// two cores running tests side by side) can take seconds to start a program; a wait that
// succeeds returns as soon as its condition holds.
constexpr int kTestWaitMs = 30000;

// Waits, while serving the event loop, until `condition` holds or `timeoutMs` passes.
bool waitUntil(const std::function<bool()>& condition, int timeoutMs = kTestWaitMs);

// The processes that run `program` (its canonical path).
QList<qint64> processesOf(const QString& program);

// A QProcess whose program ends with the test, also when the test crashes or is killed.
class ProcessOfTest : public QProcess
{
protected:
    void setupChildProcess() override;

private:
    const qint64 m_nTest = QCoreApplication::applicationPid();
};

// A program started for a test and killed when the test ends.
class ChildProcess
{
public:
    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    void setEnvironment(const QProcessEnvironment& environment);
    bool start(const QString& program, const QStringList& arguments,
               const QString& workingFolder = QString());
    // Reads standard output until a line starting with `prefix` arrives; returns the rest.
    QString waitForLine(const QString& prefix, int timeoutMs = kTestWaitMs);
    bool waitForExit(int timeoutMs = kTestWaitMs);
    void kill();

    QProcess& process() { return m_process; }
    QByteArray allStandardOutput();
    QByteArray allStandardError();

private:
    ProcessOfTest m_process;
    QByteArray m_stdout;
    QByteArray m_stderr;
};

// A loopback peer written in Python (Debian's, for its modules); it prints "PORT <n>" first.
class PythonPeer : public ChildProcess
{
public:
    bool start(const QString& script, const QStringList& arguments);
    int port() const { return m_nPort; }

private:
    int m_nPort = 0;
};
