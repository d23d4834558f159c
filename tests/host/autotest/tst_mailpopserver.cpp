/*
 * Tests the alarm-mail POP3 check of CMailPopServer against mail servers on loopback: a shared
 * mailbox, a second one for the empty case, a fixture server that fails on purpose, and a bare
 * socket that never greets. Each case builds a new checker singleton from settings(), starts its
 * polling, and waits on the log, on the stored-mail signal or on files in the store and download
 * folders. Log lines are read only from the mark set in init(), so earlier cases cannot satisfy a
 * later wait. The shared mailbox keeps its mails across cases, so m_nMails must track every
 * delivery for the baseline wait to match.
 */
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include "FtpControl.h"
#include "MailPeer.h"
#include "host/autotest/ftp/FtpSocket.h"
#include "host/autotest/mail/CMailPopServer.h"
#include "host/core/CLogWriter.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestPaths.h"

// The POP3 alarm-mail check against a private Dovecot on loopback.
class TestMailPopServer : public QObject
{
    Q_OBJECT

private:
    // Log root for CLogWriter; caseLog() reads the log that autoLog() builds from this folder.
    QTemporaryDir m_logs;
    // Holds the store and download folders and the link target, all inside one removable temporary
    // folder.
    QTemporaryDir m_work;
    MailPeer m_mailbox;
    // Must equal the shared mailbox's message count, since waitForBaseline() builds its expected
    // log line from it.
    int m_nMails = 0;   // in the mailbox so far
    // Byte offset into the log, taken in init(), so caseLog() drops lines from earlier cases.
    int m_nLogMark = 0; // where this case's log lines begin

    // Outcomes for serverFailsMidCheck rows, kept as int in the data column: stop the check while
    // the fault is pending, see the check reconnect at the next interval, or see it end on its
    // own.
    enum AfterFault { StopAtFault, GoesOn, StopsItself };

    QByteArray caseLog() const { return autoLog(m_logs.path()).mid(m_nLogMark); }

    QString storePath() const { return m_work.filePath(QStringLiteral("store")); }
    QString downPath() const { return m_work.filePath(QStringLiteral("down")); }

    // Default password matches the one the shared mailbox was started with, so only a passed
    // password makes log-in fail. The IPC address is the device address that mails must name to be
    // kept.
    POP_SERVER_CFG settings(int port, const QByteArray& password = "mail-Secret")
    {
        POP_SERVER_CFG cfg;
        cfg.port = port;
        cfg.interval = 200;
        setCfgText(cfg.host, "127.0.0.1");
        setCfgText(cfg.user, "alarms");
        setCfgText(cfg.password, password);
        setCfgText(cfg.StorePath, storePath().toLocal8Bit());
        setCfgText(cfg.DownLoadPath, downPath().toLocal8Bit());
        setCfgText(cfg.IPCAddress, "10.1.1.5");
        return cfg;
    }

    // Destroys any earlier singleton first so no state or running check carries over from the
    // previous case.
    CMailPopServer* freshChecker(const POP_SERVER_CFG& cfg)
    {
        CMailPopServer::destroyInstance();
        CMailPopServer* checker = CMailPopServer::getInstance();
        checker->setConfig(cfg, 0, this);
        return checker;
    }

    // The mailbox returns its new message count; comparing it with the incremented counter keeps
    // m_nMails in step with the server.
    void deliver(const QByteArray& mail) { QCOMPARE(m_mailbox.deliver(mail), ++m_nMails); }

    // The check has counted what the mailbox holds; later mails are new to it.
    bool waitForBaseline()
    {
        // Both sizes equal the current count once the check has taken the mailbox as its starting
        // point; with 1 mail in the box the line reads "Last Mail size: 1, Current Mail size: 1".
        const QByteArray line =
            QStringLiteral("Last Mail size: %1, Current Mail size: %1").arg(m_nMails).toUtf8();
        return waitUntil([&] { return caseLog().contains(line); });
    }

    static QStringList filesIn(const QString& folder)
    {
        // Files only, sorted by name, so comparisons with expected lists do not depend on
        // directory order and the EmailTest subfolder is not counted.
        return QDir(folder).entryList(QDir::Files, QDir::Name);
    }

    static QByteArray content(const QString& path)
    {
        QFile file(path);
        // An unreadable or missing file yields an empty array, which then fails any comparison
        // with expected content.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_logs.isValid() && m_work.isValid());
        // No purging, so every line written during the run stays readable for caseLog().
        CLogWriter::getInstance()->setLogRoot(m_logs.path(), LOG_PURGE_NONE);
        QVERIFY(m_mailbox.start(QStringLiteral("alarms"), QStringLiteral("mail-Secret")));
    }

    void init()
    {
        // Removing both folders lets each case see what the check creates itself, and lets
        // sameStoreAndDownloadFolder prove the download folder is never made.
        QDir(storePath()).removeRecursively();
        QDir(downPath()).removeRecursively();
        // Everything logged before this point belongs to earlier cases.
        m_nLogMark = autoLog(m_logs.path()).size();
    }

    void cleanupTestCase() { CMailPopServer::destroyInstance(); }

    void logInTest_data()
    {
        QTest::addColumn<QByteArray>("password");
        QTest::addColumn<int>("result");
        QTest::newRow("right") << QByteArray("mail-Secret") << 0;
        // The wrong password differs only in case, so the check must compare it exactly.
        QTest::newRow("wrong password") << QByteArray("mail-secret") << -14;
    }

    void logInTest()
    {
        QFETCH(QByteArray, password);
        QFETCH(int, result);
        QCOMPARE(freshChecker(settings(m_mailbox.port(), password))->OPMailTest(), result);
        const QByteArray log = caseLog();
        QVERIFY(log.contains("pop server connected success."));
        // Neither the right nor the wrong password may reach the log, even in part.
        QVERIFY(!log.contains("mail-S") && !log.contains("mail-s"));
    }

    void logInTestWithoutServer()
    {
        // A free port with no listener; the connect fails and the test expects -6.
        QCOMPARE(freshChecker(settings(FtpControl::freePort()))->OPMailTest(), -6);
    }

    // A server that accepts and hangs up without a greeting.
    void logInTestWithoutGreeting()
    {
        // Port 0: a port picked first and bound later may be taken by another test meanwhile.
        FtpSocket::ListenError error;
        FtpSocket::Fd listener = FtpSocket::listenOnAllAddresses(0, false, error);
        QVERIFY(listener.isValid());
        sockaddr_in bound{};
        socklen_t length = sizeof bound;
        // Reads back the port the kernel chose for the port-0 bind.
        QCOMPARE(::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&bound), &length), 0);
        const quint16 port = ntohs(bound.sin_port);
        std::atomic<bool> stop{false};
        // Accepts one connection, bounded by kTestWaitMs, and never sends a greeting, so the
        // checker's read of the greeting fails.
        std::thread server([&] { FtpSocket::acceptConnection(listener.get(), kTestWaitMs, stop); });
        const int result = freshChecker(settings(port))->OPMailTest();
        // Joined before the comparison, since a failing QCOMPARE returns early and destroying a
        // joinable std::thread terminates the process.
        server.join();
        QCOMPARE(result, -10);
    }

    void startAndStopRules()
    {
        CMailPopServer::destroyInstance();
        CMailPopServer* checker = CMailPopServer::getInstance();
        // Starting before setConfig is refused with -1.
        QCOMPARE(checker->startMailCheck(), -1);
        checker->setConfig(settings(m_mailbox.port()), 0, this);
        QCOMPARE(checker->startMailCheck(), 0);
        QVERIFY(checker->isRunning());
        // A second start while running is refused with -2; stopping twice returns 0 both times.
        QCOMPARE(checker->startMailCheck(), -2);
        QCOMPARE(checker->stopMailCheck(), 0);
        QVERIFY(!checker->isRunning());
        QCOMPARE(checker->stopMailCheck(), 0);
    }

    // Mails already in the mailbox are never fetched; later ones are, when they name the
    // device; each is stored under its event and time and copied to the download folder.
    void onlyNewMailsOfTheDeviceAreKept()
    {
        // Delivered before the start, so it is part of the baseline and must never be fetched.
        deliver(alarmMail("Motion Detect", "2024-01-02 03:04:01", "10.1.1.5"));
        CMailPopServer* checker = freshChecker(settings(m_mailbox.port()));
        QSignalSpy stored(checker, &CMailPopServer::sendCMailPopServerSig);
        QCOMPARE(checker->startMailCheck(), 0);
        QVERIFY(waitForBaseline());

        // Names another device address, so it is skipped although it is new.
        deliver(alarmMail("Motion Detect", "2024-01-02 03:04:05", "10.1.1.6"));
        deliver(alarmMail("Video Loss", "2024-01-02 03:04:06", "10.1.1.5"));
        QVERIFY(waitUntil([&] { return stored.size() == 1; }));
        // Only the Video Loss mail produced a signal; its first argument is 2 and its third
        // carries the mail text.
        QCOMPARE(stored.first().at(0).toInt(), 2);
        QVERIFY(stored.first().at(2).toString().contains("Video Loss"));
        // Stored name is event plus time digits plus .txt: "Video Loss" and 2024-01-02 03:04:06
        // give "Video Loss20240102030406.txt".
        const QString name = QStringLiteral("Video Loss20240102030406.txt");
        QCOMPARE(filesIn(storePath() + "/EmailTest"), QStringList{name});
        QCOMPARE(filesIn(downPath() + "/EmailTest"), QStringList{name});
        QVERIFY(content(storePath() + "/EmailTest/" + name).startsWith("Alarm Event: Video Loss"));
        QCOMPARE(checker->stopMailCheck(), 0);
    }

    // A server whose mail never ends: the check takes no more of it than a mail may hold,
    // drops it with the connection, and fetches and stores the next mail.
    void endlessMailIsCut()
    {
        QTemporaryDir outbox;
        const QString next = outbox.filePath("next.eml");
        // The fixture serves this file as the next mail after the endless one.
        QVERIFY(writeFile(next, alarmMail("Video Loss", "2024-01-02 03:04:06", "10.1.1.5")));
        PythonPeer server;
        QVERIFY(
            server.start(TestPaths::fixture("mail/pop3_faulty.py"), {"endless", "RETR 2", next}));
        CMailPopServer* checker = freshChecker(settings(server.port()));
        QSignalSpy stored(checker, &CMailPopServer::sendCMailPopServerSig);
        QCOMPARE(checker->startMailCheck(), 0);
        QVERIFY(waitUntil([&] { return stored.size() == 1; }));
        // The signal comes from the next mail, so the check went on after dropping the endless
        // one.
        QCOMPARE(stored.first().at(0).toInt(), 2);
        QVERIFY(stored.first().at(2).toString().contains("Video Loss"));
        QCOMPARE(filesIn(storePath() + "/EmailTest"),
                 QStringList{QStringLiteral("Video Loss20240102030406.txt")});
        QCOMPARE(checker->stopMailCheck(), 0);
    }

    // The first alarm into an empty mailbox counts too.
    void firstMailIntoAnEmptyMailbox()
    {
        // A separate server, so the shared mailbox and m_nMails stay untouched.
        MailPeer empty;
        QVERIFY(empty.start(QStringLiteral("alarms"), QStringLiteral("mail-Secret")));
        CMailPopServer* checker = freshChecker(settings(empty.port()));
        QSignalSpy stored(checker, &CMailPopServer::sendCMailPopServerSig);
        QCOMPARE(checker->startMailCheck(), 0);
        QVERIFY(waitUntil(
            [&] { return caseLog().contains("Last Mail size: 0, Current Mail size: 0"); }));
        QCOMPARE(empty.deliver(alarmMail("Motion Detect", "2024-01-02 03:04:05", "10.1.1.5")), 1);
        QVERIFY(waitUntil([&] { return stored.size() == 1; }));
        QCOMPARE(checker->stopMailCheck(), 0);
    }

    void mailsThatAreNotStored()
    {
        CMailPopServer* checker = freshChecker(settings(m_mailbox.port()));
        QSignalSpy stored(checker, &CMailPopServer::sendCMailPopServerSig);
        QCOMPARE(checker->startMailCheck(), 0);
        QVERIFY(waitForBaseline());
        // An event that holds parent-folder steps must not let a file be written outside the store
        // folder.
        deliver(alarmMail("../../escape", "2024-01-02 03:04:05", "10.1.1.5"));
        // A bare mail not built by alarmMail(); it is expected not to be stored.
        deliver("Subject: plain\r\n\r\nAlarm Event: Motion 10.1.1.5\r\nAlarm Time: 2024\r\n");
        // Delivered last, so its single signal marks the point by which the two mails before it
        // should have been handled.
        deliver(alarmMail("Last One", "2024-01-02 03:04:09", "10.1.1.5"));
        QVERIFY(waitUntil([&] { return stored.size() == 1; }));
        QCOMPARE(filesIn(storePath() + "/EmailTest"),
                 QStringList{QStringLiteral("Last One20240102030409.txt")});
        // Where the escaping event name would have put its file when resolved from the store
        // folder.
        QVERIFY(!QFileInfo::exists(m_work.filePath(QStringLiteral("escape20240102030405.txt"))));
        QCOMPARE(checker->stopMailCheck(), 0);
    }

    // Attachments land in the store folder under their own base name, copied beside.
    void attachments()
    {
        POP_SERVER_CFG cfg = settings(m_mailbox.port());
        // Turns on saving of attachments.
        cfg.bDownload = 1;
        CMailPopServer* checker = freshChecker(cfg);
        QSignalSpy stored(checker, &CMailPopServer::sendCMailPopServerSig);
        QCOMPARE(checker->startMailCheck(), 0);
        QVERIFY(waitForBaseline());
        // The length is given because the literal holds a zero byte, which would otherwise end it.
        const QByteArray jpeg("\xff\xd8\xff\xe0 picture \x00\x01\xff\xd9", 18);
        // The attachment name climbs one folder up; only its base name may be used.
        deliver(alarmMail("Motion Detect", "2024-01-02 03:04:05", "10.1.1.5", "../snap.jpg", jpeg));
        QVERIFY(waitUntil([&] { return stored.size() == 1; }));
        // The copy to the download folder may come after the signal, so it gets its own wait.
        QVERIFY(waitUntil([&] { return QFileInfo::exists(downPath() + "/snap.jpg"); }));
        QCOMPARE(content(storePath() + "/snap.jpg"), jpeg);
        QCOMPARE(content(downPath() + "/snap.jpg"), jpeg);
        // The climbing name would have placed the file in the work folder, the parent of the store
        // folder.
        QVERIFY(!QFileInfo::exists(m_work.filePath(QStringLiteral("snap.jpg"))));
        QCOMPARE(checker->stopMailCheck(), 0);
    }

    // With one folder for both nothing is copied, and the lookup finds the stored mail.
    void sameStoreAndDownloadFolder()
    {
        POP_SERVER_CFG cfg = settings(m_mailbox.port());
        // Download and store folder are the same path.
        setCfgText(cfg.DownLoadPath, cfg.StorePath);
        CMailPopServer* checker = freshChecker(cfg);
        // Start of the lookup window; the mail at 03:04:05 lies between it and the 03:10:00 lookup
        // time.
        checker->setStartTime(QStringLiteral("2024-01-02 03:00:00"));
        QSignalSpy stored(checker, &CMailPopServer::sendCMailPopServerSig);
        QCOMPARE(checker->startMailCheck(), 0);
        QVERIFY(waitForBaseline());
        deliver(alarmMail("Motion Detect", "2024-01-02 03:04:05", "10.1.1.5"));
        QVERIFY(waitUntil([&] { return stored.size() == 1; }));
        // The separate download folder was removed in init() and must not be created again.
        QVERIFY(!QFileInfo::exists(downPath()));
        QMap<QString, QString> lookup{{"AlarmEvent", "Motion"},
                                      {"DateTime", "2024-01-02 03:10:00"}};
        // Lookup by "Motion" finds the "Motion Detect" mail, and the reported path is in the store
        // folder, the only copy.
        QCOMPARE(checker->findAlarmMail(lookup), 100);
        QCOMPARE(lookup.value("txtFilePath"),
                 storePath() + QStringLiteral("/EmailTest/Motion Detect20240102030405.txt"));
        QCOMPARE(checker->stopMailCheck(), 0);
    }

    // A mail folder that another account could have made a link after the start (here the
    // user's own link, in a folder everybody may write): nothing is stored or copied through it.
    void foldersLinkedAfterTheStartAreNotWrittenThrough_data()
    {
        QTest::addColumn<bool>("copyFolder");
        QTest::newRow("store folder") << false;
        QTest::newRow("copy folder") << true;
    }

    void foldersLinkedAfterTheStartAreNotWrittenThrough()
    {
        QFETCH(bool, copyFolder);
        // Only one of the two folders is made writable for all, per row.
        const QString shared = copyFolder ? downPath() : storePath();
        const QString target = m_work.filePath(QStringLiteral("target"));
        QVERIFY(QDir().mkpath(storePath()) && QDir().mkpath(downPath()) && QDir().mkpath(target));
        // World-writable with the sticky bit, the kind of folder where another account could plant
        // a link.
        QVERIFY(::chmod(QFile::encodeName(shared).constData(), 01777) == 0);
        POP_SERVER_CFG cfg = settings(m_mailbox.port());
        cfg.bDownload = 1;
        CMailPopServer* checker = freshChecker(cfg);
        QCOMPARE(checker->startMailCheck(), 0);
        QVERIFY(waitForBaseline());
        // The link replaces EmailTest only after the baseline, so the check sees it when storing.
        QVERIFY(QFile::link(target, shared + "/EmailTest"));
        deliver(alarmMail("Motion Detect", "2024-01-02 03:04:05", "10.1.1.5"));
        const QByteArray refused = "is no folder of this user's own";
        QVERIFY(
            waitUntil([&] { return caseLog().contains(refused) || !filesIn(target).isEmpty(); }));
        QCOMPARE(checker->stopMailCheck(), 0);
        QCOMPARE(filesIn(target), QStringList());
        QVERIFY(caseLog().contains(refused));
        // Removes the target contents even though the test expects none, so later cases start from
        // a clean work folder.
        QVERIFY(QDir(target).removeRecursively());
    }

    void wrongPasswordStopsTheCheck()
    {
        CMailPopServer* checker = freshChecker(settings(m_mailbox.port(), "nope"));
        QSignalSpy failed(checker, &CMailPopServer::sendCMailPopServerSig);
        QCOMPARE(checker->startMailCheck(), 0);
        // A refused log-in ends the check without a stop call.
        QVERIFY(waitUntil([&] { return !checker->isRunning(); }));
        QVERIFY(waitUntil([&] { return failed.size() == 1; }));
        // The failure signal carries 0 first and -5 second, while a stored mail sends 2 first.
        QCOMPARE(failed.first().at(0).toInt(), 0);
        QCOMPARE(failed.first().at(1).toInt(), -5);
    }

    // An unreachable server is tried again at every interval until the check stops.
    void unreachableServerKeepsTheCheckWaiting()
    {
        CMailPopServer* checker = freshChecker(settings(FtpControl::freePort()));
        QCOMPARE(checker->startMailCheck(), 0);
        // Longer than the configured interval, so several connection attempts have failed by now.
        QTest::qWait(500);
        // Failures to connect do not end the check, unlike a refused log-in.
        QVERIFY(checker->isRunning());
        QCOMPARE(checker->stopMailCheck(), 0);
    }

    // However the server fails mid-check, the check ends its connection and every object of
    // the mail library behind it: it then stops at once when told to, or goes on at the next
    // interval, or, refused, stops by itself.
    void serverFailsMidCheck_data()
    {
        // The fault of pop3_faulty.py and the command it happens at.
        QTest::addColumn<QString>("failure");
        QTest::addColumn<int>("then");
        QTest::newRow("stopped while the log-in waits") << "stall USER" << int(StopAtFault);
        QTest::newRow("stopped while the count waits") << "stall STAT" << int(StopAtFault);
        QTest::newRow("stopped while a mail waits") << "stall RETR 2" << int(StopAtFault);
        QTest::newRow("mail never answered") << "stall RETR 2" << int(GoesOn);
        QTest::newRow("closed at the log-in") << "close USER" << int(GoesOn);
        QTest::newRow("closed at a mail") << "close RETR 2" << int(GoesOn);
        QTest::newRow("log-in refused") << "refuse PASS" << int(StopsItself);
    }

    void serverFailsMidCheck()
    {
        QFETCH(QString, failure);
        QFETCH(int, then);
        // The first word is the fault mode and the rest the POP3 command it hits, e.g. "stall RETR
        // 2" gives "stall" and "RETR 2".
        const QString fault = failure.section(' ', 0, 0);
        PythonPeer server;
        QVERIFY(server.start(TestPaths::fixture("mail/pop3_faulty.py"),
                             {fault, failure.section(' ', 1)}));
        CMailPopServer* checker = freshChecker(settings(server.port()));
        QSignalSpy failed(checker, &CMailPopServer::sendCMailPopServerSig);
        QCOMPARE(checker->startMailCheck(), 0);
        // The fixture logs the fault as its upper-cased mode followed by a connection tag in the
        // first word; the tag ties the later ENDED line to this connection.
        const QString connection = server.waitForLine(fault.toUpper() + ' ').section(' ', 0, 0);
        QVERIFY(!connection.isEmpty());
        if (then == StopAtFault) {
            QCOMPARE(checker->stopMailCheck(), 0);
        } else if (then == GoesOn) {
            // The faulty connection ended, and a new one follows at the next interval.
            QCOMPARE(server.waitForLine("ENDED "), connection);
            QVERIFY(!server.waitForLine("CONNECTED ").isEmpty());
            QCOMPARE(checker->stopMailCheck(), 0);
        } else {
            // A refused log-in stops the check and sends one failure signal with -5 as second
            // argument.
            QVERIFY(waitUntil([&] { return !checker->isRunning() && failed.size() == 1; }));
            QCOMPARE(failed.first().at(1).toInt(), -5);
        }
        // The last connection ends with the check.
        QVERIFY(!server.waitForLine("ENDED ").isEmpty());
        // Destroys the checker while the fixture server still runs, since the server is destroyed
        // only when the function returns.
        CMailPopServer::destroyInstance();
    }

    void alarmLookup_data()
    {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QString>("event");
        QTest::addColumn<QString>("dateTime");
        QTest::addColumn<QString>("found");
        // Window start set in alarmLookup; rows probe times inside it and on its edges.
        const QString start = QStringLiteral("2024-01-02 03:00:00");
        QTest::newRow("inside") << QStringList{"Motion Detect20240102030405.txt"} << "Motion"
                                << "2024-01-02 03:10:00"
                                << "Motion Detect20240102030405.txt";
        QTest::newRow("other event")
            << QStringList{"Motion Detect20240102030405.txt"} << "Video Loss"
            << "2024-01-02 03:10:00"
            << "";
        // A mail at the window start is not found, nor one at the lookup time below, so both ends
        // are excluded.
        QTest::newRow("at the start") << QStringList{"Motion20240102030000.txt"} << "Motion"
                                      << "2024-01-02 03:10:00"
                                      << "";
        QTest::newRow("at the end") << QStringList{"Motion20240102031000.txt"} << "Motion"
                                    << "2024-01-02 03:10:00"
                                    << "";
        // Lookup time equal to the start leaves an empty window.
        QTest::newRow("window is the start")
            << QStringList{"Motion20240102030405.txt"} << "Motion" << start << "";
        // Mails whose event adds Start or End to the searched name are expected not to match.
        QTest::newRow("Start and End mails")
            << QStringList{"Motion Start20240102030405.txt", "Motion End20240102030406.txt"}
            << "Motion"
            << "2024-01-02 03:10:00"
            << "";
    }

    void alarmLookup()
    {
        QFETCH(QStringList, files);
        QFETCH(QString, event);
        QFETCH(QString, dateTime);
        QFETCH(QString, found);
        CMailPopServer* checker = freshChecker(settings(m_mailbox.port()));
        checker->setStartTime(QStringLiteral("2024-01-02 03:00:00"));
        const QString folder = downPath() + QStringLiteral("/EmailTest/");
        QVERIFY(QDir().mkpath(folder));
        for (const QString& name : files) {
            QFile file(folder + name);
            // Empty files suffice; the lookup goes by file names only.
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        QMap<QString, QString> lookup{{"AlarmEvent", event}, {"DateTime", dateTime}};
        // Found mails return 100; anything else is expected to return 403017.
        QCOMPARE(checker->findAlarmMail(lookup), found.isEmpty() ? 403017 : 100);
        if (!found.isEmpty()) {
            QCOMPARE(lookup.value("txtFilePath"), folder + found);
            // The lookup also reports the store folder as the mail's origin, although the file was
            // found in the download folder.
            QCOMPARE(lookup.value("OriginPath"), storePath());
        }
    }
};

QTEST_GUILESS_MAIN(TestMailPopServer)
#include "tst_mailpopserver.moc"
