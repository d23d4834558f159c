#include <memory>
#include <thread>
#include <vector>

#include <QtTest>

#include "CleanUpProbe.h"
#include "PluginTestLog.h"
#include "plugin/base/WriteLogThread.h"

namespace {

QStringList logFiles(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files, QDir::Name);
}

QString numberedLine(int n)
{
    return QStringLiteral("line %1 %2\n").arg(n, 4, 10, QLatin1Char('0')).arg(QString(49, 'x'));
}

// A closed file "old_<n>.log" last written at `modified`.
bool writeOldFile(const QTemporaryDir& dir, int n, const QDateTime& modified)
{
    QFile file(dir.filePath(QStringLiteral("old_%1.log").arg(n)));
    return file.open(QIODevice::WriteOnly) && file.write("x") == 1 && file.flush() &&
           file.setFileTime(modified, QFileDevice::FileModificationTime);
}

} // namespace

class TestPluginLog : public QObject
{
    Q_OBJECT

private slots:
    void rotationKeepsEveryFileOfTheSameSecond()
    {
        QTemporaryDir dir;
        WriteLogThread writer(dir.path(), 100);
        for (int n = 0; n < 8; ++n)
            writer.writeLog(numberedLine(n));
        writer.flush();

        // 60-byte lines: a file takes a second line, the third finds it past 100 bytes.
        QCOMPARE(logFiles(dir.path()).size(), 4);
        QStringList lines = readLogLines(dir.path());
        lines.sort();
        QCOMPARE(lines.size(), 8);
        for (int n = 0; n < 8; ++n)
            QCOMPARE(lines[n] + QLatin1Char('\n'), numberedLine(n));
        const QString pid = QString::number(QCoreApplication::applicationPid());
        for (const QString& name : logFiles(dir.path()))
            QVERIFY2(QRegularExpression(QStringLiteral("^log_%1_\\d{14}(_\\d{3})?\\.log$").arg(pid))
                         .match(name)
                         .hasMatch(),
                     qPrintable(name));
    }

    void fileOfExactlyTheThresholdKeepsReceivingLines()
    {
        QTemporaryDir dir;
        WriteLogThread writer(dir.path(), 120);
        for (int n = 0; n < 4; ++n)
            writer.writeLog(numberedLine(n));
        writer.flush();
        const QStringList files = logFiles(dir.path());
        QCOMPARE(files.size(), 2);
        QFile first(dir.filePath(files[0]));
        QCOMPARE(first.size(), qint64(180));
    }

    void rotationPrunesToTenOlderFiles()
    {
        QTemporaryDir dir;
        WriteLogThread writer(dir.path(), 100);
        for (int n = 0; n < 40; ++n)
            writer.writeLog(numberedLine(n));
        writer.flush();

        QCOMPARE(logFiles(dir.path()).size(), WriteLogThread::kKeptOlderFiles + 1);
        const QStringList lines = readLogLines(dir.path());
        QVERIFY(lines.contains(numberedLine(39).trimmed()));
        QVERIFY(lines.contains(numberedLine(18).trimmed()));
        QVERIFY(!lines.contains(numberedLine(17).trimmed()));
    }

    void creationRemovesTheOldestBeyondTen()
    {
        QTemporaryDir dir;
        const QDateTime now = QDateTime::currentDateTime();
        // old_0 is the newest, old_14 the oldest.
        for (int n = 0; n < 15; ++n)
            QVERIFY(writeOldFile(dir, n, now.addSecs(-60 * n)));
        WriteLogThread writer(dir.path());
        const QStringList left = logFiles(dir.path());
        QCOMPARE(left.size(), 10);
        for (int n = 0; n < 10; ++n)
            QVERIFY(left.contains(QStringLiteral("old_%1.log").arg(n)));
    }

    // Each writer stands for one plug-in process: the files that running writers hold stay
    // whatever their age and count for none of the ten, and only closed files are removed.
    void filesThatWritersHoldAreKept()
    {
        QTemporaryDir dir;
        const QDateTime now = QDateTime::currentDateTime();
        for (int n = 0; n < 14; ++n)
            QVERIFY(writeOldFile(dir, n, now.addSecs(-3600 - 60 * n)));
        WriteLogThread first(dir.path());
        first.writeLog(QStringLiteral("first session starts\n"));
        first.flush();
        const QStringList firstFiles = logFiles(dir.path()).filter(QStringLiteral("log_"));
        QCOMPARE(firstFiles.size(), 1);
        const QString firstFile = dir.filePath(firstFiles[0]);
        {
            // The oldest file of the folder: a session running for hours.
            QFile file(firstFile);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QVERIFY(file.setFileTime(now.addSecs(-7200), QFileDevice::FileModificationTime));
        }

        // Eleven later sessions, each of which begins a second file once its first is full.
        std::vector<std::unique_ptr<WriteLogThread>> later;
        for (int n = 0; n < 11; ++n) {
            later.push_back(std::make_unique<WriteLogThread>(dir.path(), 100));
            for (int line = 0; line < 3; ++line)
                later.back()->writeLog(numberedLine(line));
            later.back()->flush();
        }
        first.writeLog(QStringLiteral("first session goes on\n"));
        first.flush();

        QFile file(firstFile);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("first session starts\nfirst session goes on\n"));
        // Twelve files held, the newest ten closed ones kept: the later sessions' first files.
        const QStringList left = logFiles(dir.path());
        QCOMPARE(left.filter(QStringLiteral("old_")), QStringList());
        QCOMPARE(left.size(), 12 + WriteLogThread::kKeptOlderFiles);
    }

    void newFileIsLockedThoughProbedBeforeItsLock_data()
    {
        QTest::addColumn<CleanUpProbe::Then>("then");
        QTest::newRow("the clean-up leaves it") << CleanUpProbe::Then::Leave;
        QTest::newRow("the clean-up removes it") << CleanUpProbe::Then::Remove;
    }

    // Another plug-in's clean-up takes the lock of a new file for a moment before its writer
    // does: the writer still ends up holding the file it writes, and writes into a file that
    // stands in the folder.
    void newFileIsLockedThoughProbedBeforeItsLock()
    {
        QFETCH(CleanUpProbe::Then, then);
        QTemporaryDir dir;
        WriteLogThread writer(dir.path());
        CleanUpProbe::armForNextFile(then);
        writer.writeLog(QStringLiteral("first line\n"));
        writer.flush();
        QVERIFY(CleanUpProbe::tookTheLockFirst());
        CleanUpProbe::release();

        const QStringList files = logFiles(dir.path());
        QCOMPARE(files.size(), 1);
        const QString written = dir.filePath(files[0]);
        QCOMPARE(written == CleanUpProbe::probedFile(), then == CleanUpProbe::Then::Leave);
        QVERIFY(!CleanUpProbe::lockIsFree(written));
        writer.writeLog(QStringLiteral("second line\n"));
        writer.flush();
        QFile file(written);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("first line\nsecond line\n"));
    }

    // Lines queued from several threads: each thread's lines in order, none lost, and each
    // reaches the disk without a flush, also after the writer has gone idle.
    void queuedLinesReachTheDiskInTheirOrder()
    {
        QTemporaryDir dir;
        QThread writerThread;
        auto* writer = new WriteLogThread(dir.path());
        writer->moveToThread(&writerThread);
        connect(&writerThread, &QThread::finished, writer, &QObject::deleteLater);
        writerThread.start();

        constexpr int kThreads = 4, kLines = 500;
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([writer, t] {
                for (int n = 0; n < kLines; ++n)
                    writer->enqueue({LOG_NORMAL, QStringLiteral("T::f"),
                                     QDateTime::currentMSecsSinceEpoch(),
                                     QStringLiteral("thread %1 line %2").arg(t).arg(n)});
            });
        }
        for (std::thread& thread : threads)
            thread.join();
        QTRY_COMPARE_WITH_TIMEOUT(readLogLines(dir.path()).size(), kThreads * kLines, 10000);
        std::vector<int> next(kThreads, 0);
        const QRegularExpression numbers(QStringLiteral("thread (\\d+) line (\\d+)$"));
        for (const QString& line : readLogLines(dir.path())) {
            const QRegularExpressionMatch match = numbers.match(line);
            QVERIFY2(match.hasMatch(), qPrintable(line));
            const int t = match.captured(1).toInt();
            QCOMPARE(match.captured(2).toInt(), next[t]++);
        }

        // Once a batch found nothing more, the next line wakes the writer again.
        QTest::qWait(4 * WriteLogThread::kBatchMs);
        writer->enqueue({LOG_ERROR, QStringLiteral("T::later"), QDateTime::currentMSecsSinceEpoch(),
                         QStringLiteral("after a pause")});
        QTRY_VERIFY_WITH_TIMEOUT(readLogLines(dir.path()).last().endsWith("after a pause"), 10000);
        writerThread.quit();
        writerThread.wait();
    }

    // Last: it stops the process's log writer.
    void frontEndWritesMaskedLinesAndEverythingQueuedAtShutdown()
    {
        // A zone away from UTC, so that a time stamp in UTC shows.
        qputenv("TZ", "IST-5:30");
        QTemporaryDir dir;
        LightWeightLog* log = LightWeightLog::initInstance(dir.path());
        QVERIFY(log->isEnabled());
        log->printLog(QStringLiteral("two\r\nlines {\"Password\":\"pw\"}"),
                      QStringLiteral("Test::front"), LOG_WARNING);
        // A page that floods megabyte messages must not have each queued whole for the writer.
        const QString longText = QStringLiteral("{\"Pad\":\"") +
                                 QString(1 << 20, QLatin1Char('x')) + QStringLiteral("\"}");
        log->printPageMessage(QStringLiteral("RecvWeb msg="), longText,
                              QStringLiteral("Test::page"));
        for (int n = 0; n < 2000; ++n)
            printPluginLog(QStringLiteral("queued %1").arg(n), "Test::queued");
        log->shutdown();

        const QStringList lines = readLogLines(dir.path() + QStringLiteral("/Log/Plugin"));
        QCOMPARE(lines.size(), 2002);
        QVERIFY(
            lines[1].endsWith(QStringLiteral("RecvWeb msg=<%1 characters, longer than any request>")
                                  .arg(longText.size())));
        QVERIFY2(
            QRegularExpression(
                QStringLiteral(
                    "^ \\[WARNING\\] \\[Test::front\\] \\[\\d{4}-\\d\\d-\\d\\d "
                    "\\d\\d:\\d\\d:\\d\\d \\d{3}\\] twolines \\{\"Password\":\"\\*\\*\\*\"\\}$"))
                .match(lines[0])
                .hasMatch(),
            qPrintable(lines[0]));
        QVERIFY(lines.last().endsWith(QStringLiteral("queued 1999")));
        const QDateTime stamp =
            QDateTime::fromString(lines[0].section(QLatin1Char('['), 3, 3).left(23),
                                  QStringLiteral("yyyy-MM-dd HH:mm:ss zzz"));
        QVERIFY2(qAbs(stamp.secsTo(QDateTime::currentDateTime())) < 60, qPrintable(lines[0]));
    }
};

QTEST_GUILESS_MAIN(TestPluginLog)
#include "tst_plugin_log.moc"
