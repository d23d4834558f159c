/*
 * Tests CLogWriter and formatLogLine against a clock the test controls. makeWriter writes a
 * settings file and hands the writer a lambda that returns m_now, so file names and timestamps
 * follow whatever the test sets. init removes the Log folder and resets the clock before each
 * test. The cases cover line format, day files per folder, the change of day, logging switched
 * off, purging by month or week, and four threads writing to one file.
 */
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include "common/LogLine.h"
#include "host/core/CLogWriter.h"
#include "tests/support/TestFiles.h"

class TestCLogWriter : public QObject
{
    Q_OBJECT

private:
    // One folder serves the whole test case. Log is cleared in init, and ClientCfg.ini is
    // rewritten by each makeWriter.
    QTemporaryDir m_dir;
    // The time the writer's clock lambda returns.
    QDateTime m_now;

    QString settingsWith(const QByteArray& content)
    {
        const QString path = m_dir.filePath(QStringLiteral("ClientCfg.ini"));
        QFile file(path);
        // Truncate keeps nothing of an earlier, longer settings text. Empty content leaves an
        // empty file.
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        file.write(content);
        return path;
    }

    std::unique_ptr<CLogWriter> makeWriter(const QByteArray& settings = QByteArray())
    {
        // The lambda captures `this`, so later changes to m_now reach a writer that already
        // exists, as newDayStartsNewFile needs.
        return std::make_unique<CLogWriter>(settingsWith(settings), [this] { return m_now; });
    }

    static void touch(const QString& path)
    {
        // Opening for writing creates the file empty.
        QFile file(path);
        file.open(QIODevice::WriteOnly);
    }

private slots:
    void init()
    {
        QVERIFY(m_dir.isValid());
        QDir(m_dir.filePath(QStringLiteral("Log"))).removeRecursively();
        // The 42 ms show as "042" in every timestamp below.
        m_now = QDateTime(QDate(2026, 12, 14), QTime(9, 30, 15, 42));
    }

    void lineFormat_data()
    {
        QTest::addColumn<int>("level");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("line");
        // The timestamp is passed in as text, so formatLogLine only places it between brackets.
        const QString t = QStringLiteral("2026-12-14 09:30:15 042");
        // Levels 0, 1 and 2 give NORMAL, WARNING and ERROR. Each line starts with a space and ends
        // with one line break.
        QTest::newRow("normal") << 0 << "ok"
                                << " [NORMAL] [A::b] [" + t + "] ok\n";
        QTest::newRow("warning") << 1 << "w"
                                 << " [WARNING] [A::b] [" + t + "] w\n";
        QTest::newRow("error") << 2 << "e"
                               << " [ERROR] [A::b] [" + t + "] e\n";
        // Breaks are dropped, not replaced by spaces, so "a\r\nb\nc\r" becomes "abc".
        QTest::newRow("breaks removed") << 0 << "a\r\nb\nc\r"
                                        << " [NORMAL] [A::b] [" + t + "] abc\n";
        // The message is not used as a format string, so "%1 %2" stays as written.
        QTest::newRow("placeholders kept") << 0 << "%1 %2"
                                           << " [NORMAL] [A::b] [" + t + "] %1 %2\n";
        // Any other level, negative ones too, gives the bare message with breaks removed, no
        // prefix and no final line break.
        QTest::newRow("other level bare") << 7 << "bare\nline"
                                          << "bareline";
        QTest::newRow("negative level bare") << -1 << "x"
                                             << "x";
    }

    void lineFormat()
    {
        QFETCH(int, level);
        QFETCH(QString, message);
        QFETCH(QString, line);
        QCOMPARE(formatLogLine(level, QStringLiteral("A::b"),
                               QStringLiteral("2026-12-14 09:30:15 042"), message),
                 line);
    }

    void writesDayFilePerFolder()
    {
        auto writer = makeWriter();
        const QString root = m_dir.filePath(QStringLiteral("Log"));
        // Setting the root also creates all four subfolders, which the loop checks.
        writer->setLogRoot(root, LOG_PURGE_MONTH);
        for (const char* folder : {"Plugin", "Tamo", "Diy", "Auto"})
            QVERIFY2(QDir(root + "/" + folder).exists(), folder);

        QCOMPARE(writer->writeLog("first", "CDiy::run", LOG_NORMAL, LOG_FOLDER_DIY), 0);
        writer->writeLog("second", "CAuto::run", LOG_ERROR, LOG_FOLDER_AUTO);
        writer->writeLog("third", "CDiy::run", LOG_WARNING, LOG_FOLDER_DIY);

        // The file is named after the clock's date as yyyyMMdd.log, and lines of one folder are
        // appended in call order.
        QCOMPARE(readFile(root + "/Diy/20261214.log"),
                 QByteArray(" [NORMAL] [CDiy::run] [2026-12-14 09:30:15 042] first\n"
                            " [WARNING] [CDiy::run] [2026-12-14 09:30:15 042] third\n"));
        QCOMPARE(readFile(root + "/Auto/20261214.log"),
                 QByteArray(" [ERROR] [CAuto::run] [2026-12-14 09:30:15 042] second\n"));
    }

    void newDayStartsNewFile()
    {
        auto writer = makeWriter();
        const QString root = m_dir.filePath(QStringLiteral("Log"));
        writer->setLogRoot(root, LOG_PURGE_NONE);
        // One millisecond before and one after midnight: each line goes to the file of its own
        // date.
        m_now = QDateTime(QDate(2026, 12, 14), QTime(23, 59, 59, 999));
        writer->writeLog("late", "F::f", LOG_NORMAL, LOG_FOLDER_AUTO);
        m_now = QDateTime(QDate(2026, 12, 15), QTime(0, 0, 0, 1));
        writer->writeLog("early", "F::f", LOG_NORMAL, LOG_FOLDER_AUTO);
        QVERIFY(readFile(root + "/Auto/20261214.log").contains("late"));
        QVERIFY(!readFile(root + "/Auto/20261214.log").contains("early"));
        QVERIFY(readFile(root + "/Auto/20261215.log").contains("early"));
    }

    void switchOffCreatesEmptyFile()
    {
        // PrintLogEn=0 in [Enable] switches printing off. The day file is still created, but it
        // stays empty.
        auto writer = makeWriter("[Enable]\nPrintLogEn=0\n");
        QVERIFY(!writer->isPrintEnabled());
        const QString root = m_dir.filePath(QStringLiteral("Log"));
        writer->setLogRoot(root, LOG_PURGE_NONE);
        writer->writeLog("hidden", "F::f", LOG_NORMAL, LOG_FOLDER_DIY);
        QVERIFY(QFile::exists(root + "/Diy/20261214.log"));
        QCOMPARE(QFileInfo(root + "/Diy/20261214.log").size(), 0);
    }

    void purge_data()
    {
        QTest::addColumn<QDate>("today");
        QTest::addColumn<int>("mode");
        QTest::addColumn<QStringList>("deleted");
        QTest::addColumn<QStringList>("kept");
        // Names that are not plain yyyyMMdd.log are included to show that purging passes them
        // over.
        const QStringList names{"20240228.log", "20240229.log", "20240301.log",
                                "20240324.log", "20240330.log", "log_123_20200101000000.log",
                                "notes.txt",    ".log"};
        // From 31 March, month mode deletes only 20240228.log and keeps 20240229.log, so files
        // dated before the leap day go. 20240324.log is in neither list and is not checked.
        QTest::newRow("month on 31 March of a leap year")
            << QDate(2024, 3, 31) << int(LOG_PURGE_MONTH) << QStringList{"20240228.log"}
            << QStringList{"20240229.log", "20240301.log",
                           "20240330.log", "log_123_20200101000000.log",
                           "notes.txt",    ".log"};
        // Seven days back from 31 March keeps 20240324.log and deletes 20240301.log.
        // log_123_20200101000000.log survives despite its old digits, and notes.txt and .log are
        // not checked in this row.
        QTest::newRow("week") << QDate(2024, 3, 31) << int(LOG_PURGE_WEEK)
                              << QStringList{"20240228.log", "20240229.log", "20240301.log"}
                              << QStringList{"20240324.log", "20240330.log",
                                             "log_123_20200101000000.log"};
        // With no purge mode every planted name stays.
        QTest::newRow("none") << QDate(2024, 3, 31) << int(LOG_PURGE_NONE) << QStringList{}
                              << names;
    }

    void purge()
    {
        QFETCH(QDate, today);
        QFETCH(int, mode);
        QFETCH(QStringList, deleted);
        QFETCH(QStringList, kept);
        const QString root = m_dir.filePath(QStringLiteral("Log"));
        for (const char* folder : {"Plugin", "Tamo", "Diy", "Auto"}) {
            QDir().mkpath(root + "/" + folder);
            // The same names go into every subfolder, and each one is expected to be purged alike.
            for (const char* name :
                 {"20240228.log", "20240229.log", "20240301.log", "20240324.log", "20240330.log",
                  "log_123_20200101000000.log", "notes.txt", ".log"})
                touch(root + "/" + folder + "/" + name);
        }
        m_now = QDateTime(today, QTime(12, 0));
        // Purging happens inside setLogRoot, with the clock at noon of the row's day. The writer
        // is destroyed at once.
        makeWriter()->setLogRoot(root, mode);
        for (const char* folder : {"Plugin", "Tamo", "Diy", "Auto"}) {
            for (const QString& name : deleted)
                QVERIFY2(!QFile::exists(root + "/" + folder + "/" + name), qPrintable(name));
            for (const QString& name : kept)
                QVERIFY2(QFile::exists(root + "/" + folder + "/" + name), qPrintable(name));
        }
    }

    void concurrentLinesNeverInterleave()
    {
        auto writer = makeWriter();
        const QString root = m_dir.filePath(QStringLiteral("Log"));
        writer->setLogRoot(root, LOG_PURGE_NONE);
        // A 200-character payload means a mixed or torn line shows up as one that lacks the full
        // payload at its end.
        const QString payload(200, QLatin1Char('x'));
        QList<QThread*> threads;
        for (int t = 0; t < 4; ++t) {
            // Threads capture the writer by reference; each is waited for before the writer goes
            // out of scope.
            threads << QThread::create([&writer, payload, t] {
                for (int i = 0; i < 200; ++i)
                    writer->writeLog(payload, QStringLiteral("T::%1").arg(t), LOG_NORMAL,
                                     LOG_FOLDER_AUTO);
            });
            threads.last()->start();
        }
        for (QThread* thread : threads) {
            thread->wait();
            delete thread;
        }
        const QList<QByteArray> lines = readFile(root + "/Auto/20261214.log").split('\n');
        // 4 threads times 200 lines gives 800.
        QCOMPARE(lines.size(), 801); // 800 lines and the empty text after the last break
        for (int i = 0; i < 800; ++i)
            QVERIFY(lines[i].startsWith(" [NORMAL] [T::") && lines[i].endsWith(payload.toLatin1()));
    }
};

QTEST_GUILESS_MAIN(TestCLogWriter)
#include "tst_clogwriter.moc"
