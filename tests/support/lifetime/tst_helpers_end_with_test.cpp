// The helper servers a test starts end with it, however it ends: killed, crashed or ended
// normally. One left behind holds the pipe ctest reads the test's output from, and ctest waits
// on it until the test's time limit.
#include <QDir>
#include <QFile>
#include <QMultiHash>
#include <QtTest>

#include "tests/support/ChildProcess.h"

namespace {

struct Process {
    qint64 pid = 0;
    qint64 parent = 0;
    QByteArray name;
    QByteArray startTime; // tells a process from a later one with the same id
    char state = '?';
};

// /proc/<pid>/stat: "pid (name) state ppid ... starttime(22nd) ..."; the name may hold spaces.
bool readProcess(qint64 pid, Process& process)
{
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray stat = file.readAll();
    const int open = stat.indexOf('('), close = stat.lastIndexOf(')');
    if (open < 0 || close < open)
        return false;
    const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
    if (fields.size() < 20)
        return false;
    process = {pid, fields[1].toLongLong(), stat.mid(open + 1, close - open - 1), fields[19],
               fields[0].isEmpty() ? '?' : fields[0][0]};
    return true;
}

QList<Process> descendantsOf(qint64 root)
{
    QMultiHash<qint64, Process> children;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        Process process;
        if (entry.toLongLong(&number) > 0 && number && readProcess(entry.toLongLong(), process))
            children.insert(process.parent, process);
    }
    QList<Process> found;
    QList<qint64> parents{root};
    while (!parents.isEmpty()) {
        for (const Process& child : children.values(parents.takeFirst())) {
            found.append(child);
            parents.append(child.pid);
        }
    }
    return found;
}

// Still running: the same process, not yet a zombie waiting for whoever adopted it.
bool running(const Process& process)
{
    Process now;
    return readProcess(process.pid, now) && now.startTime == process.startTime && now.state != 'Z';
}

QStringList names(const QList<Process>& processes)
{
    QStringList list;
    for (const Process& process : processes)
        list << QString::fromLocal8Bit(process.name);
    return list;
}

} // namespace

class TestHelpersEndWithTest : public QObject
{
    Q_OBJECT

private slots:
    void helpersEndWithTheirTest_data()
    {
        QTest::addColumn<QByteArray>("end"); // "kill", or the line the holder reads
        QTest::newRow("killed") << QByteArray("kill");
        QTest::newRow("crashed") << QByteArray("crash\n");
        QTest::newRow("ended") << QByteArray("end\n");
    }

    void helpersEndWithTheirTest()
    {
        QFETCH(QByteArray, end);
        ChildProcess holder;
        QVERIFY(holder.start(QCoreApplication::applicationDirPath() + "/helper_holder", {}));
        QVERIFY2(!holder.waitForLine(QStringLiteral("READY")).isEmpty(),
                 holder.allStandardError().constData());
        const QList<Process> helpers = descendantsOf(holder.process().processId());
        const QStringList started = names(helpers);
        for (const char* expected : {"Xvfb", "python3", "dovecot"})
            QVERIFY2(started.contains(QLatin1String(expected)), qPrintable(started.join(' ')));

        if (end == "kill")
            holder.process().kill();
        else
            holder.process().write(end);
        QVERIFY(holder.waitForExit());
        QList<Process> left;
        const bool allEnded = waitUntil([&] {
            left.clear();
            for (const Process& helper : helpers) {
                if (running(helper))
                    left.append(helper);
            }
            return left.isEmpty();
        });
        QVERIFY2(allEnded, qPrintable("still running: " + names(left).join(' ')));
    }
};

QTEST_GUILESS_MAIN(TestHelpersEndWithTest)
#include "tst_helpers_end_with_test.moc"
