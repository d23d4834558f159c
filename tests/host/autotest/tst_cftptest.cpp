/*
 * Tests the cftptest singleton that runs the FTP picture-upload test. startTest takes the account,
 * the port, a download base, the FTP store root and the device time. It makes a picture folder
 * under the base, named after the device time. Each picture the server saves reaches
 * onPictureSaved, which copies lower-case .jpg files into that folder under a name built by
 * copyNameOf. checkPicture then counts the copies whose names carry the pattern and whose time
 * lies inside the window. Each test resets the singleton through start and empties the work folder
 * in init, so no state carries over.
 */
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include "FtpControl.h"
#include "host/autotest/ftp/cftptest.h"
#include "host/core/CLogWriter.h"
#include "tests/support/TestPaths.h"

// The FTP picture-upload test: copies of uploaded pictures and their count in a time window.
class TestFtpTest : public QObject
{
    Q_OBJECT

private:
    // m_logs is the log root for the whole run. m_work holds the download and store folders and is
    // removed before every test.
    QTemporaryDir m_logs;
    QTemporaryDir m_work;
    // Chosen once in initTestCase and reused by every start, including the real client upload.
    quint16 m_nPort = 0;

    QString base() const { return m_work.filePath(QStringLiteral("download/ftp")); }
    QString root() const { return m_work.filePath(QStringLiteral("store/ftp")); }

    // The singleton is destroyed first, so a new instance starts with no picture folder and no
    // stop flag. The default device time, 03:00:00, is the start of the window that the
    // checkWindows rows use.
    int start(const QString& deviceTime = QStringLiteral("2024-01-02 03:00:00"))
    {
        cftptest::destroyInstance();
        return cftptest::getInstance()->startTest(QStringLiteral("dev"), QStringLiteral("pw"),
                                                  QStringLiteral("127.0.0.1"), m_nPort, base(),
                                                  root(), deviceTime);
    }

    // A file as the FTP server stores it, handed to the tester as the server would.
    QString uploaded(const QString& relative)
    {
        // Creates the date and channel folders, then the file, and calls the server callback
        // directly with the local 8-bit path and the singleton, so no FTP client is needed.
        const QString path = root() + QLatin1Char('/') + relative;
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write("jpeg");
        file.close();
        cftptest::onPictureSaved(path.toLocal8Bit(), cftptest::getInstance());
        return path;
    }

    QStringList copies() const
    {
        // Sorted by name, so the result can be compared with a fixed list.
        return QDir(cftptest::getInstance()->getPicturePath()).entryList(QDir::Files, QDir::Name);
    }

    static QString picture(const QString& time)
    {
        // Gives the device folder, date folder and channel folder, then a file name carrying the
        // IP and the time that checkPicture matches on.
        return QStringLiteral("DEV01_10.1.1.5/2024-01-02/001/10.1.1.5_01_%1_001.jpg").arg(time);
    }

private slots:
    void initTestCase()
    {
        CLogWriter::getInstance()->setLogRoot(m_logs.path(), LOG_PURGE_NONE);
        m_nPort = FtpControl::freePort();
    }

    void init() { QDir(m_work.path()).removeRecursively(); }

    void cleanupTestCase() { cftptest::destroyInstance(); }

    void copyNames_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("copy");
        QTest::newRow("device folder") << "/r/ftp/DEV01_10.1.1.5/2024-01-02/001/a.jpg"
                                       << "DEV01_001_20240102a.jpg";
        QTest::newRow("name cut at its last _") << "/r/ftp/CAM_A_10.1.1.5/2024-01-02/002/b.jpg"
                                                << "CAM_A_002_20240102b.jpg";
        // When the folder has no '_', the whole folder name "DEV" is kept.
        QTest::newRow("no _ in the device folder") << "/r/ftp/DEV/2024-01-02/3/c.jpg"
                                                   << "DEV_3_20240102c.jpg";
    }

    void copyNames()
    {
        QFETCH(QString, stored);
        QFETCH(QString, copy);
        QCOMPARE(cftptest::copyNameOf(stored), copy);
    }

    void startMakesThePictureFolder()
    {
        QCOMPARE(start(QStringLiteral("2024-01-02 03:04:05")), 100);
        cftptest* tester = cftptest::getInstance();
        QVERIFY(tester->isStarted());
        // The digits of the device time name the folder: "2024-01-02 03:04:05" becomes
        // "20240102030405".
        QCOMPARE(tester->getPicturePath(), base() + QStringLiteral("/20240102030405"));
        QCOMPARE(tester->getFtpRoot(), root());
        QVERIFY(QFileInfo(tester->getPicturePath()).isDir());
        tester->stopTest();
        QVERIFY(!tester->isStarted());
    }

    // A server that cannot listen is reported, not left to fail silently.
    void startOnAPortInUse()
    {
        QTcpServer holder;
        // Port 0 lets the system choose a port. Holding it open makes startTest answer 402001 and
        // leave the tester stopped.
        QVERIFY(holder.listen(QHostAddress::Any, 0));
        cftptest::destroyInstance();
        QCOMPARE(cftptest::getInstance()->startTest("dev", "pw", "127.0.0.1", holder.serverPort(),
                                                    base(), root(), "2024-01-02 03:00:00"),
                 402001);
        QVERIFY(!cftptest::getInstance()->isStarted());
    }

    void onlyLowerCaseJpgIsCopied()
    {
        QCOMPARE(start(), 100);
        uploaded(QStringLiteral("DEV01_10.1.1.5/2024-01-02/001/a.jpg"));
        uploaded(QStringLiteral("DEV01_10.1.1.5/2024-01-02/001/b.JPG"));
        uploaded(QStringLiteral("DEV01_10.1.1.5/2024-01-02/001/c.txt"));
        // b.JPG and c.txt both reach the callback, but only a.jpg is copied.
        QCOMPARE(copies(), QStringList{QStringLiteral("DEV01_001_20240102a.jpg")});
    }

    void checkWindows_data()
    {
        QTest::addColumn<QStringList>("times");
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("checkTime");
        QTest::addColumn<int>("result");
        // 03:04:05 and 03:06 fall between the start at 03:00:00 and the check at 03:10:00.
        const QStringList inside{"20240102030405", "20240102030406"};
        QTest::newRow("two inside") << inside << "10.1.1.5"
                                    << "2024-01-02 03:10:00" << 2;
        // The pattern must appear in the copies' names. Another IP gives 402004, the same code as
        // having no picture in the window.
        QTest::newRow("other device") << inside << "10.1.1.6"
                                      << "2024-01-02 03:10:00" << 402004;
        // A picture exactly at the start, or exactly at the end in the next row, is not counted,
        // so the window is open at both ends.
        QTest::newRow("at the start") << QStringList{"20240102030000"} << "10.1.1.5"
                                      << "2024-01-02 03:10:00" << 402004;
        QTest::newRow("at the end") << QStringList{"20240102031000"} << "10.1.1.5"
                                    << "2024-01-02 03:10:00" << 402004;
        // A check time that is not after the device time gives 402007, even when pictures are
        // present.
        QTest::newRow("same time as the start") << inside << "10.1.1.5"
                                                << "2024-01-02 03:00:00" << 402007;
        QTest::newRow("before the start") << inside << "10.1.1.5"
                                          << "2024-01-01 03:00:00" << 402007;
    }

    void checkWindows()
    {
        QFETCH(QStringList, times);
        QFETCH(QString, pattern);
        QFETCH(QString, checkTime);
        QFETCH(int, result);
        QCOMPARE(start(), 100);
        for (const QString& time : times)
            uploaded(picture(time));
        QCOMPARE(cftptest::getInstance()->checkPicture(pattern, checkTime), result);
    }

    void missingPictureFolder()
    {
        QCOMPARE(start(), 100);
        QVERIFY(QDir(cftptest::getInstance()->getPicturePath()).removeRecursively());
        // With the picture folder gone, the check answers 402008 and not a count.
        QCOMPARE(cftptest::getInstance()->checkPicture("10.1.1.5", "2024-01-02 03:10:00"), 402008);
    }

    // A successful check stops further copies until the next start.
    void copiesStopAfterASuccessfulCheck()
    {
        QCOMPARE(start(), 100);
        uploaded(picture(QStringLiteral("20240102030405")));
        // A successful check returns the number of pictures found, here 1. The next upload is then
        // not copied until setStopCopy(false).
        QCOMPARE(cftptest::getInstance()->checkPicture("10.1.1.5", "2024-01-02 03:10:00"), 1);
        uploaded(picture(QStringLiteral("20240102030406")));
        QCOMPARE(copies().size(), 1);
        cftptest::getInstance()->setStopCopy(false);
        uploaded(picture(QStringLiteral("20240102030407")));
        QCOMPARE(copies().size(), 2);
    }

    // A real client's upload reaches the picture folder through the server's callback.
    void uploadThroughTheServer()
    {
        QCOMPARE(start(), 100);
        const QString local = m_work.filePath(QStringLiteral("local.jpg"));
        QFile file(local);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("picture");
        file.close();
        QProcess client;
        // Runs the Python fixture client, which uploads local.jpg to the given remote folder and
        // name, and prints OK on success.
        client.start(TestPaths::python(),
                     {TestPaths::fixture(QStringLiteral("ftp/ftp_client.py")), "--port",
                      QString::number(m_nPort), "--user", "dev", "--password", "pw", "upload",
                      local, "DEV01_10.1.1.5/2024-01-02/001",
                      "10.1.1.5_01_20240102030405_001.jpg"});
        QVERIFY(client.waitForFinished(kTestWaitMs));
        QCOMPARE(client.readAllStandardOutput().trimmed(), QByteArray("OK"));
        // The copy is made by the server's callback after the upload ends, so the test polls for
        // it.
        QVERIFY(waitUntil([&] { return copies().size() == 1; }));
        QCOMPARE(copies().first(),
                 QStringLiteral("DEV01_001_2024010210.1.1.5_01_20240102030405_001.jpg"));
        QCOMPARE(cftptest::getInstance()->checkPicture("10.1.1.5", "2024-01-02 03:10:00"), 1);
    }
};

QTEST_GUILESS_MAIN(TestFtpTest)
#include "tst_cftptest.moc"
