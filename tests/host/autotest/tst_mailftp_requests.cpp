/*
 * Sends the mail-check and FTP-test requests through AutoTestHarness sessions and checks the
 * answers, the files left on disk and the state of the CMailPopServer and cftptest singletons.
 * Some state lives for the whole run: m_mailbox and m_nFtpPort are set up once in initTestCase.
 * m_harness is made anew for each test in init, so store() and down() point into a fresh folder
 * every time. Each request goes through ask: mailStart and ftpStart merge per-test changes over
 * working defaults with `with`. main enters the private network before the application exists, and
 * initTestCase fails the run if that did not happen.
 */
#include <sys/stat.h>

#include <QDir>
#include <QProcess>
#include <QTcpServer>
#include <QtTest>

#include "AutoTestHarness.h"
#include "FtpControl.h"
#include "MailPeer.h"
#include "PrivateNetwork.h"
#include "host/autotest/ftp/cftptest.h"
#include "host/autotest/mail/CMailPopServer.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestPaths.h"

// The mail and FTP test requests (SubTypes 10 to 15) as the browser web-socket server runs
// them, against a private Dovecot on POP3's own port and real FTP clients, in a network of
// this test's own.
class TestMailFtpRequests : public QObject
{
    Q_OBJECT

private:
    // The second session must differ from the harness's own, so that ownership and refusal across
    // sessions can be tested.
    static constexpr int kSession = AutoTestHarness::kSession;
    static constexpr int kOtherSession = kSession + 1;
    // Started once on port 110 with the account that mailStart's defaults use. Only
    // restartedMailCheckLeavesNothingBehind restarts it.
    MailPeer m_mailbox;
    // The number of mails delivered so far. Each deliver is compared with ++m_nMails, and
    // waitForMailBaseline looks for this count in the log. It is set back to 0 when the mailbox is
    // restarted.
    int m_nMails = 0;
    // Chosen once by FtpControl::freePort and reused by every FTP start and upload; 0 until
    // initTestCase runs.
    quint16 m_nFtpPort = 0;
    // Replaced in init for every test. cleanupTestCase resets it before it destroys the
    // singletons.
    std::unique_ptr<AutoTestHarness> m_harness;

    QString store() const { return m_harness->path(QStringLiteral("store")); }
    QString down() const { return m_harness->path(QStringLiteral("down")); }

    // The request is built on a copy of keys. MainType 301, SubType and a MsgID equal to the
    // SubType are always written over any such keys in it. The answer of the given session is
    // returned as an object.
    QJsonObject ask(int subType, const QJsonObject& keys, int session = kSession)
    {
        QJsonObject request = keys;
        request.insert("MainType", 301);
        request.insert("SubType", subType);
        request.insert("MsgID", subType);
        return m_harness->ask(QJsonDocument(request).toJson(QJsonDocument::Compact), session);
    }

    // A file of the user's that was in the store folder before any test.
    QString usersFile(const QString& folder)
    {
        // An empty string tells the caller that the folder or the file could not be made.
        const QString file = folder + QStringLiteral("/notes.txt");
        // The file holds "mine", which tests compare against after a stop to prove it was left
        // alone.
        return QDir().mkpath(folder) && writeFile(file, "mine") ? file : QString();
    }

    // keys is taken by value and each key of changes replaces the default of the same name. An
    // empty value is kept rather than dropped, so {"DownLoadPath", ""} really sends an empty
    // download folder.
    static QJsonObject with(QJsonObject keys, const QJsonObject& changes)
    {
        for (auto it = changes.begin(); it != changes.end(); ++it)
            keys.insert(it.key(), it.value());
        return keys;
    }

    // SubType 10 with working defaults: this host, the mailbox's account, downloads on, and the
    // harness's store and download folders.
    QJsonObject mailStart(const QJsonObject& changes = {}, int session = kSession)
    {
        return ask(10,
                   with({{"PopServer", "127.0.0.1"},
                         {"UserName", "alarms"},
                         {"Password", "mail-Secret"},
                         {"IPCAddress", "10.1.1.5"},
                         {"DeviceDateTime", "2024-01-02 03:00:00"},
                         {"bDownload", 1},
                         {"StorePath", store()},
                         {"DownLoadPath", down()}},
                        changes),
                   session);
    }

    // SubType 12. Port goes as a JSON number; ftpStartRefusals also tries sending it as text.
    QJsonObject ftpStart(const QJsonObject& changes = {}, int session = kSession)
    {
        return ask(12,
                   with({{"FTPServer", "127.0.0.1"},
                         {"Port", m_nFtpPort},
                         {"UserName", "dev"},
                         {"Password", "ftp-Secret"},
                         {"DeviceDateTime", "2024-01-02 03:00:00"},
                         {"StorePath", store()},
                         {"DownLoadPath", down()}},
                        changes),
                   session);
    }

    // The local file is overwritten with four bytes each time, and the same name is reused for
    // every upload.
    bool upload(const QString& folder, const QString& name)
    {
        const QString local = m_harness->path(QStringLiteral("upload.jpg"));
        QFile file(local);
        file.open(QIODevice::WriteOnly);
        file.write("jpeg");
        file.close();
        QProcess client;
        client.start(TestPaths::python(),
                     {TestPaths::fixture(QStringLiteral("ftp/ftp_client.py")), "--port",
                      QString::number(m_nFtpPort), "--user", "dev", "--password", "ftp-Secret",
                      "upload", local, folder, name});
        // exitCode is read only if the client finished within kTestWaitMs, so a hung client counts
        // as a failed upload.
        const bool uploaded = client.waitForFinished(kTestWaitMs) && client.exitCode() == 0;
        // The server posted the picture to this thread before it confirmed the upload.
        QCoreApplication::processEvents();
        return uploaded;
    }

    // The check has counted the mailbox; mails delivered from now on are new to it.
    bool waitForMailBaseline()
    {
        // The expected count is read when this is called, so deliveries already counted in
        // m_nMails must be in the check's baseline.
        const QString line = QStringLiteral("Current Mail size: %1").arg(m_nMails);
        return waitUntil([&] {
            // The day's auto log is opened again on every poll, because it keeps growing while the
            // check runs.
            QFile log(m_harness->path(QStringLiteral("Log/Auto/") +
                                      QDate::currentDate().toString("yyyyMMdd") + ".log"));
            return log.open(QIODevice::ReadOnly) && log.readAll().contains(line.toUtf8());
        });
    }

private slots:
    void initTestCase()
    {
        if (!inPrivateNetwork())
            QFAIL("no network namespace of its own could be made, and POP3 needs port 110 of one: "
                  "run the suite through test.sh or scripts/ctest-isolated.sh");
        // Port 110 is taken inside the private network, which is why initTestCase refuses to go on
        // outside one.
        QVERIFY(m_mailbox.start(QStringLiteral("alarms"), QStringLiteral("mail-Secret"), 110));
        // Chosen once, and the same port serves every FTP start in the run.
        m_nFtpPort = FtpControl::freePort();
    }

    // The harness of the test before ends its sessions, and with them their tests.
    void init() { m_harness = std::make_unique<AutoTestHarness>(); }

    void cleanupTestCase()
    {
        // The harness goes first, so its sessions have ended before the two singletons are
        // destroyed.
        m_harness.reset();
        CMailPopServer::destroyInstance();
        cftptest::destroyInstance();
    }

    void folderPreparation_data()
    {
        QTest::addColumn<int>("subType");
        // Whether knowFolders gives the harness a result root before the start.
        QTest::addColumn<bool>("knowRoot");
        QTest::addColumn<QString>("storePath");
        QTest::addColumn<QString>("downLoadPath");
        QTest::addColumn<int>("ret");
        for (int subType : {10, 12}) {
            const QByteArray name = QByteArray::number(subType);
            // An empty store folder is refused with 401012 even when the root is known.
            QTest::newRow(name + " without store folder") << subType << true << ""
                                                          << "down" << 401012;
            // An empty download folder without a known root gives 401013: the copies would need
            // the case folder, and that needs the root.
            QTest::newRow(name + " case folder without a result root")
                << subType << false << "store"
                << "" << 401013;
            // "file" is a plain file made below, so nothing under "file/" can be made as a folder.
            QTest::newRow(name + " store folder that cannot be made")
                << subType << true << "file/store"
                << "down" << 401002;
            QTest::newRow(name + " download folder that cannot be made")
                << subType << true << "store"
                << "file/down" << 401002;
        }
    }

    void folderPreparation()
    {
        QFETCH(int, subType);
        QFETCH(bool, knowRoot);
        QFETCH(QString, storePath);
        QFETCH(QString, downLoadPath);
        QFETCH(int, ret);
        if (knowRoot)
            m_harness->knowFolders();
        // This plain file blocks mkpath for the "file/store" and "file/down" rows.
        QFile blocker(m_harness->path(QStringLiteral("file")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        // Empty names stay empty, so that the request carries "" rather than the harness folder
        // itself.
        const auto pathOf = [&](const QString& name) {
            return name.isEmpty() ? name : m_harness->path(name);
        };
        const QJsonObject changes{{"StorePath", pathOf(storePath)},
                                  {"DownLoadPath", pathOf(downLoadPath)}};
        const QJsonObject answer = subType == 10 ? mailStart(changes) : ftpStart(changes);
        QCOMPARE(answer.value("Ret").toInt(), ret);
        // Every refusal here answers with no download folder.
        QCOMPARE(answer.value("DownLoadPath").toString(), QString());
    }

    void mailStartRefusals_data()
    {
        QTest::addColumn<QJsonObject>("changes");
        QTest::addColumn<int>("ret");
        QTest::newRow("no server") << QJsonObject{{"PopServer", "127.0.0.2"}} << 403007;
        QTest::newRow("wrong password") << QJsonObject{{"Password", "wrong"}} << 403015;
        // A number given as the user name is refused with the same code as a wrong password.
        QTest::newRow("number as user") << QJsonObject{{"UserName", 12}} << 403015;
    }

    void mailStartRefusals()
    {
        QFETCH(QJsonObject, changes);
        QFETCH(int, ret);
        const QJsonObject answer = mailStart(changes);
        QCOMPARE(answer.value("Ret").toInt(), ret);
        QCOMPARE(answer.value("DownLoadPath").toString(), QString());
        // A start that was refused leaves no check running.
        QVERIFY(!CMailPopServer::getInstance()->isRunning());
    }

    // A log-in that would smuggle another POP3 command is refused before anything is sent.
    void lineBreaksInTheLogIn_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        // Each row brings in CR LF, a lone LF, a lone CR or a NUL through one of the two log-in
        // fields.
        QTest::newRow("user with CR LF") << "UserName"
                                         << "alarms\r\nDELE 1";
        QTest::newRow("password with LF") << "Password"
                                          << "mail-Secret\nQUIT";
        QTest::newRow("password with CR") << "Password"
                                          << "mail-Secret\rQUIT";
        QTest::newRow("user with NUL") << "UserName" << QStringLiteral("alarms") + QChar(0) + "x";
    }

    void lineBreaksInTheLogIn()
    {
        QFETCH(QString, key);
        QFETCH(QString, value);
        // Listening where the check would connect makes any connection attempt visible.
        QTcpServer server; // where the check would connect
        QVERIFY(server.listen(QHostAddress("127.0.0.2"), 110));
        const QJsonObject answer = mailStart({{"PopServer", "127.0.0.2"}, {key, value}});
        // 401015 is the code for refused input. It differs from the 403015 that a server-side
        // log-in refusal gives.
        QCOMPARE(answer.value("Ret").toInt(), 401015);
        // With a zero timeout only connections already pending count. The answer has arrived by
        // now, so a check that had connected would show up here.
        QVERIFY(!server.waitForNewConnection(0));
        QVERIFY(!CMailPopServer::getInstance()->isRunning());
    }

    // Start, a second start while it runs, the look-up of a delivered alarm, the stop.
    void mailTest()
    {
        const QString mine = usersFile(store());
        QVERIFY(!mine.isEmpty());
        // Before any start, a look-up is answered 403002.
        QCOMPARE(ask(15, {{"AlarmEvent", "Motion"}}).value("Ret").toInt(), 403002);
        // With downloads off, the start answers an empty download folder.
        QJsonObject answer = mailStart({{"bDownload", 0}});
        QCOMPARE(answer.value("Ret").toInt(), 100);
        QCOMPARE(answer.value("DownLoadPath").toString(), QString());
        QVERIFY(CMailPopServer::getInstance()->isRunning());
        QCOMPARE(CMailPopServer::getInstance()->getSessionId(), kSession);

        // Only folders and start time change; the download folder is answered with bDownload.
        answer = mailStart({{"DeviceDateTime", "2024-01-02 03:04:00"}});
        QCOMPARE(answer.value("Ret").toInt(), 403003);
        QCOMPARE(answer.value("DownLoadPath").toString(), down());

        // Delivering before the baseline is known would make the mail part of the baseline, not a
        // new one.
        QVERIFY(waitForMailBaseline());
        QCOMPARE(m_mailbox.deliver(alarmMail("Motion Detect", "2024-01-02 03:04:05", "10.1.1.5")),
                 ++m_nMails);
        // The copy is named after the subject and the mail's time, for example "Motion Detect" +
        // 20240102030405 + ".txt", inside an EmailTest folder.
        const QString copy = down() + QStringLiteral("/EmailTest/Motion Detect20240102030405.txt");
        QVERIFY(waitUntil([&] { return QFileInfo::exists(copy); }));
        // A look-up at the mail's own second is answered 403017, while one a minute later finds
        // the mail.
        QCOMPARE(ask(15, {{"AlarmEvent", "Motion"}, {"DateTime", "2024-01-02 03:04:05"}})
                     .value("Ret")
                     .toInt(),
                 403017);
        answer = ask(15, {{"AlarmEvent", "Motion"}, {"DateTime", "2024-01-02 03:05:00"}});
        QCOMPARE(answer.value("Ret").toInt(), 100);
        QCOMPARE(answer.value("txtFilePath").toString(), copy);
        // OriginPath is the store folder. There is no picFilePath because the mail has no
        // attachment.
        QCOMPARE(answer.value("OriginPath").toString(), store());
        QVERIFY(!answer.contains("picFilePath"));

        // The stop removes what the check stored, and nothing else.
        QVERIFY(QFileInfo::exists(store() + "/EmailTest/Motion Detect20240102030405.txt"));
        // SubType 11 is the stop.
        QCOMPARE(ask(11, {}).value("Ret").toInt(), 100);
        QVERIFY(!CMailPopServer::getInstance()->isRunning());
        QVERIFY(!QFileInfo::exists(store() + "/EmailTest"));
        QCOMPARE(readFile(mine), QByteArray("mine"));
        // The copy in the download folder outlives the stop.
        QVERIFY(QFileInfo::exists(copy));
    }

    // A check that stopped by itself (its log-in was refused) is started anew: the next stop
    // still removes the mail the first check stored.
    void restartedMailCheckLeavesNothingBehind()
    {
        const QString mine = usersFile(store());
        QCOMPARE(mailStart().value("Ret").toInt(), 100);
        QVERIFY(waitForMailBaseline());
        QCOMPARE(m_mailbox.deliver(alarmMail("Motion Detect", "2024-01-02 03:04:05", "10.1.1.5")),
                 ++m_nMails);
        const QString stored = store() + "/EmailTest/Motion Detect20240102030405.txt";
        QVERIFY(waitUntil([&] { return QFileInfo::exists(stored); }));

        // Another password on the mail server: the check's next log-in is refused and it ends.
        m_mailbox.stop();
        // The mailbox is brought back under another password, so the check's next log-in is
        // refused and the check ends by itself.
        QVERIFY(m_mailbox.start(QStringLiteral("alarms"), QStringLiteral("changed"), 110));
        QVERIFY(waitUntil([] { return !CMailPopServer::getInstance()->isRunning(); }));
        m_mailbox.stop();
        QVERIFY(m_mailbox.start(QStringLiteral("alarms"), QStringLiteral("mail-Secret"), 110));
        // The restarted mailbox is counted from zero again.
        m_nMails = 0;

        // A fresh start followed by a stop must still remove the mail that the check before
        // stored.
        QCOMPARE(mailStart().value("Ret").toInt(), 100);
        QCOMPARE(ask(11, {}).value("Ret").toInt(), 100);
        QVERIFY(!QFileInfo::exists(stored));
        QVERIFY(!QFileInfo::exists(store() + "/EmailTest"));
        QCOMPARE(readFile(mine), QByteArray("mine"));
    }

    // An FTP test started anew, by its session or after the session's end by another one: the
    // next stop removes the uploads of every earlier run.
    void restartedFtpTestLeavesNothingBehind()
    {
        const QString mine = usersFile(store() + "/ftp");
        const QString otherStore = m_harness->path(QStringLiteral("other-store"));
        QCOMPARE(ftpStart().value("Ret").toInt(), 100);
        QVERIFY(upload("DEV01_10.1.1.5/2024-01-02/001", "10.1.1.5_01_20240102030405_001.jpg"));
        // A second start by the same session is accepted here, and it moves the store to
        // otherStore.
        QCOMPARE(ftpStart({{"StorePath", otherStore}}).value("Ret").toInt(), 100);
        QVERIFY(upload("DEV02_10.1.1.6/2024-01-02/002", "10.1.1.6_01_20240102030405_002.jpg"));
        // Ending the session leaves two runs' uploads in two store folders.
        m_harness->endSession(kSession);

        // Once the first session has ended, another session may start the test.
        QCOMPARE(ftpStart({}, kOtherSession).value("Ret").toInt(), 100);
        QVERIFY(upload("DEV03_10.1.1.7/2024-01-02/003", "10.1.1.7_01_20240102030405_003.jpg"));
        QCOMPARE(ask(13, {}, kOtherSession).value("Ret").toInt(), 100);
        // Only the user's own file is left in store()/ftp after the other session's stop.
        QCOMPARE(QDir(store() + "/ftp").entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 QStringList{"notes.txt"});
        // The ftp folder of the second run's store is gone as well.
        QVERIFY(!QFileInfo::exists(otherStore + "/ftp"));
        QCOMPARE(readFile(mine), QByteArray("mine"));
    }

    // A start that failed stored nothing, so its stop removes nothing.
    void stopAfterAFailedStart()
    {
        const QString mine = usersFile(store());
        // Wrong password: refused with 403015. The stop that follows is still answered 100.
        QCOMPARE(mailStart({{"Password", "wrong"}}).value("Ret").toInt(), 403015);
        QCOMPARE(ask(11, {}).value("Ret").toInt(), 100);
        QCOMPARE(readFile(mine), QByteArray("mine"));
        const QString ftpMine = usersFile(store() + "/ftp");
        // Port 0 makes the FTP start fail with 401015.
        QCOMPARE(ftpStart({{"Port", 0}}).value("Ret").toInt(), 401015);
        QCOMPARE(ask(13, {}).value("Ret").toInt(), 100);
        QCOMPARE(readFile(ftpMine), QByteArray("mine"));
    }

    // Without a download folder the case folder takes the copies.
    void mailTestIntoTheCaseFolder()
    {
        // The known root lets the case folder stand in for the empty download folder.
        m_harness->knowFolders();
        const QJsonObject answer =
            mailStart({{"DownLoadPath", ""}, {"Module", "Mail"}, {"Cases", "Alarm"}});
        QCOMPARE(answer.value("Ret").toInt(), 100);
        // The case folder is the root plus Module and Cases, here root/Mail/Alarm. The start
        // creates it.
        QCOMPARE(answer.value("DownLoadPath").toString(), m_harness->root() + "/Mail/Alarm");
        QVERIFY(QFileInfo(m_harness->root() + "/Mail/Alarm").isDir());
    }

    // Both tests belong to the session that started them: another session can neither take
    // them over nor stop them, and its end leaves them running; the owner's end stops both.
    void testsBelongToTheirSession()
    {
        const QString mine = usersFile(store());
        QCOMPARE(mailStart().value("Ret").toInt(), 100);
        QCOMPARE(ftpStart().value("Ret").toInt(), 100);

        const QString elsewhere = m_harness->path(QStringLiteral("elsewhere"));
        // Another session's start is refused with the code for a second start (403003), and the
        // running check keeps its store.
        QCOMPARE(mailStart({{"StorePath", elsewhere}}, kOtherSession).value("Ret").toInt(), 403003);
        QCOMPARE(CMailPopServer::getInstance()->getStorePath(), store());
        // For FTP another session's start gets 402001 and creates nothing at the folder it named.
        QCOMPARE(ftpStart({{"StorePath", elsewhere}}, kOtherSession).value("Ret").toInt(), 402001);
        QVERIFY(!QFileInfo::exists(elsewhere));
        // Look-ups and stops from another session get the same codes as when no test runs at all:
        // 403002 for mail, 402003 for FTP.
        QCOMPARE(ask(15, {{"AlarmEvent", "Motion"}}, kOtherSession).value("Ret").toInt(), 403002);
        QCOMPARE(ask(14, {{"IPCAddress", "10.1.1.5"}}, kOtherSession).value("Ret").toInt(), 402003);
        QCOMPARE(ask(11, {}, kOtherSession).value("Ret").toInt(), 403002);
        QCOMPARE(ask(13, {}, kOtherSession).value("Ret").toInt(), 402003);
        // Ending a session that owns nothing leaves both tests running.
        m_harness->endSession(kOtherSession);
        QVERIFY(CMailPopServer::getInstance()->isRunning());
        QVERIFY(cftptest::getInstance()->isStarted());

        m_harness->endSession(kSession);
        QVERIFY(!CMailPopServer::getInstance()->isRunning());
        // After the owner's end the check belongs to no session (-1).
        QCOMPARE(CMailPopServer::getInstance()->getSessionId(), -1);
        QVERIFY(!cftptest::getInstance()->isStarted());
        QCOMPARE(readFile(mine), QByteArray("mine"));
    }

    // The requests of each test wait for the one before, whatever session sent them. A session
    // that ends while its start is still under way has its test stopped once the start is
    // done; another session's start sent meanwhile comes after it and is refused.
    void aSessionEndsWhileItsStartRuns_data()
    {
        QTest::addColumn<int>("subType");
        // The code that the other session's start is refused with, for mail and for FTP.
        QTest::addColumn<int>("refused");
        QTest::newRow("mail") << 10 << 403003;
        QTest::newRow("ftp") << 12 << 402001;
    }

    void aSessionEndsWhileItsStartRuns()
    {
        QFETCH(int, subType);
        QFETCH(int, refused);
        const QString elsewhere = m_harness->path(QStringLiteral("elsewhere"));
        // One request carries the keys of both tests, and MsgID is set to the sending session.
        // send does not wait for an answer.
        const auto startFrom = [&](int session, const QString& storePath) {
            QJsonObject request{{"MainType", 301},
                                {"SubType", subType},
                                {"MsgID", session},
                                {"UserName", subType == 10 ? "alarms" : "dev"},
                                {"Password", subType == 10 ? "mail-Secret" : "ftp-Secret"},
                                {"PopServer", "127.0.0.1"},
                                {"FTPServer", "127.0.0.1"},
                                {"Port", m_nFtpPort},
                                {"StorePath", storePath},
                                {"DownLoadPath", down()}};
            m_harness->send(QJsonDocument(request).toJson(QJsonDocument::Compact), session);
        };
        // Both starts are queued and the first session is ended before any answer is read, so the
        // end arrives while its start is still under way.
        startFrom(kSession, store());
        startFrom(kOtherSession, elsewhere);
        m_harness->endSession(kSession);

        // The ended session still gets its start answered 100.
        QCOMPARE(
            QJsonDocument::fromJson(m_harness->nextAnswer(kSession)).object().value("Ret").toInt(),
            100);
        QCOMPARE(QJsonDocument::fromJson(m_harness->nextAnswer(kOtherSession))
                     .object()
                     .value("Ret")
                     .toInt(),
                 refused);
        // The start that succeeded was stopped because its session had ended, and the refused
        // start made no folder.
        QVERIFY(!CMailPopServer::getInstance()->isRunning());
        QCOMPARE(CMailPopServer::getInstance()->getSessionId(), -1);
        QVERIFY(!cftptest::getInstance()->isStarted());
        QCOMPARE(cftptest::getInstance()->getSessionId(), -1);
        QVERIFY(!QFileInfo::exists(elsewhere));
    }

    void ftpStartRefusals_data()
    {
        QTest::addColumn<QJsonObject>("changes");
        QTest::addColumn<int>("ret");
        // Port 0 and port 70000 both fall outside the valid range and give 401015.
        QTest::newRow("port 0") << QJsonObject{{"Port", 0}} << 401015;
        QTest::newRow("port 70000") << QJsonObject{{"Port", 70000}} << 401015;
        // A port sent as text is refused with 402001 instead.
        QTest::newRow("port as text") << QJsonObject{{"Port", "2121"}} << 402001;
        // An empty user name or password gives 401015.
        QTest::newRow("empty user") << QJsonObject{{"UserName", ""}} << 401015;
        QTest::newRow("empty password") << QJsonObject{{"Password", ""}} << 401015;
    }

    void ftpStartRefusals()
    {
        QFETCH(QJsonObject, changes);
        QFETCH(int, ret);
        QCOMPARE(ftpStart(changes).value("Ret").toInt(), ret);
        QVERIFY(!cftptest::getInstance()->isStarted());
    }

    // A store or download folder that another account could steer elsewhere: through a link
    // below a folder everybody may write (that account could have made it), or in a folder
    // where others may rename what it holds; or, for the mail check with attachments, which
    // stores into the folders themselves, a sticky folder everybody may write (others could have
    // put their own file under an attachment's name). The start answers 401002, makes nothing
    // and starts nothing, so nothing is read or written through it. Folders only the user
    // controls, also in a sticky folder everybody may write or writable by the user's own
    // group, serve, and so does such a sticky folder for the FTP test, which fills only a
    // folder of its own below it.
    void storeFoldersOthersCouldSteer_data()
    {
        QTest::addColumn<int>("subType");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<int>("ret");
        for (int subType : {10, 12}) {
            for (const char* key : {"StorePath", "DownLoadPath"}) {
                const QByteArray row = QByteArray::number(subType) + ' ' + key;
                // shared/pics is a link to target inside a sticky folder that everybody may write.
                QTest::newRow(row + " through a link in a shared folder")
                    << subType << key << "shared/pics" << 401002;
                // open can be written by everybody without the sticky bit, and pics does not exist
                // in it.
                QTest::newRow(row + " in a folder others may rename in")
                    << subType << key << "open/pics" << 401002;
            }
        }
        // shared/own is a real folder, but own/ftp links to target, and the FTP test stores into
        // StorePath/ftp.
        QTest::newRow("12 FTP root a link in a shared folder") << 12 << "StorePath"
                                                               << "shared/own" << 401002;
        // The mail check stores into EmailTest below its folders, and own/EmailTest links to
        // target.
        for (const char* key : {"StorePath", "DownLoadPath"})
            QTest::newRow(QByteArray("10 ") + key + " mail folder a link in a shared folder")
                << 10 << key << "shared/own" << 401002;
        for (const char* key : {"StorePath", "DownLoadPath"}) {
            // Mail refuses the sticky shared folder itself, while FTP accepts it.
            QTest::newRow(QByteArray("10 ") + key + " the sticky shared folder itself")
                << 10 << key << "shared" << 401002;
            QTest::newRow(QByteArray("12 ") + key + " the sticky shared folder itself")
                << 12 << key << "shared" << 100;
        }
        // For FTP, a new folder below the sticky shared folder also serves.
        QTest::newRow("12 in a sticky shared folder") << 12 << "StorePath"
                                                      << "shared/new" << 100;
        // A folder with mode 0775, which the user's group may write, is accepted for FTP.
        QTest::newRow("12 writable by the user's own group") << 12 << "StorePath"
                                                             << "group/pics" << 100;
    }

    void storeFoldersOthersCouldSteer()
    {
        QFETCH(int, subType);
        QFETCH(QString, key);
        QFETCH(QString, folder);
        QFETCH(int, ret);
        const QString target = m_harness->path(QStringLiteral("target"));
        // target holds one file, so any write through a link into it would show up.
        QVERIFY(writeFile(target + "/secret.txt", "secret"));
        const QString shared = m_harness->path(QStringLiteral("shared"));
        const QString open = m_harness->path(QStringLiteral("open"));
        const QString group = m_harness->path(QStringLiteral("group"));
        QVERIFY(QDir().mkpath(shared + "/own") && QDir().mkpath(open) && QDir().mkpath(group));
        // Mode 01777 means everybody may write and the sticky bit is set. open gets 0777 without
        // the sticky bit, and group gets 0775.
        QVERIFY(::chmod(QFile::encodeName(shared).constData(), 01777) == 0);
        QVERIFY(::chmod(QFile::encodeName(open).constData(), 0777) == 0);
        QVERIFY(::chmod(QFile::encodeName(group).constData(), 0775) == 0);
        // These three links point into target from the places that the rows name.
        QVERIFY(QFile::link(target, shared + "/pics"));
        QVERIFY(QFile::link(target, shared + "/own/ftp"));
        QVERIFY(QFile::link(target, shared + "/own/EmailTest"));

        const QJsonObject changes{{key, m_harness->path(folder)}};
        const QJsonObject answer = subType == 10 ? mailStart(changes) : ftpStart(changes);
        QCOMPARE(answer.value("Ret").toInt(), ret);
        FtpControl client;
        // When the start is accepted, the FTP server must really answer: its greeting and a log-in
        // are checked, and then the test ends.
        if (ret == 100) {
            QVERIFY(client.open(m_nFtpPort));
            QCOMPARE(client.reply(), QByteArray("220 Welcome to Mini FtpServer..."));
            QVERIFY(client.logIn("dev", "ftp-Secret"));
            return;
        }
        QCOMPARE(answer.value("DownLoadPath").toString(), QString());
        QCOMPARE(QDir(target).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 QStringList{"secret.txt"});
        // QDir::System also lists the links, so this proves nothing was added next to own and
        // pics.
        QCOMPARE(QDir(shared).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System),
                 (QStringList{"own", "pics"}));
        QVERIFY(!QFileInfo::exists(open + "/pics"));
        QVERIFY(!CMailPopServer::getInstance()->isRunning());
        QVERIFY(!cftptest::getInstance()->isStarted());
        // A refused start leaves no server on the FTP port.
        QVERIFY(!client.open(m_nFtpPort));
    }

    void ftpStartOnAPortInUse()
    {
        QTcpServer holder;
        // The chosen port is held by another listener so that the FTP server cannot bind it.
        QVERIFY(holder.listen(QHostAddress::Any, m_nFtpPort));
        const QJsonObject answer = ftpStart();
        QCOMPARE(answer.value("Ret").toInt(), 402001);
        // The start fails with 402001 but still answers the download folder.
        QCOMPARE(answer.value("DownLoadPath").toString(), down() + "/ftp");
        QVERIFY(!cftptest::getInstance()->isStarted());
    }

    // Start, an upload by a real client, the picture check, the stop.
    void ftpTest()
    {
        const QString mine = usersFile(store() + "/ftp");
        // Before any start, a picture check is answered 402003.
        QCOMPARE(ask(14, {{"IPCAddress", "10.1.1.5"}}).value("Ret").toInt(), 402003);
        QJsonObject answer = ftpStart();
        QCOMPARE(answer.value("Ret").toInt(), 100);
        QCOMPARE(answer.value("DownLoadPath").toString(), down() + "/ftp");

        QVERIFY(upload("DEV01_10.1.1.5/2024-01-02/001", "10.1.1.5_01_20240102030405_001.jpg"));
        // The copies go into a folder named after DeviceDateTime: 2024-01-02 03:00:00 becomes
        // 20240102030000.
        const QString pictures = down() + "/ftp/20240102030000";
        QCOMPARE(QDir(pictures).entryList(QDir::Files).size(), 1);
        // A check at the start time gets 402007, and a check for a device that sent nothing gets
        // 402004.
        QCOMPARE(ask(14, {{"IPCAddress", "10.1.1.5"}, {"DateTime", "2024-01-02 03:00:00"}})
                     .value("Ret")
                     .toInt(),
                 402007);
        QCOMPARE(ask(14, {{"IPCAddress", "10.1.1.6"}, {"DateTime", "2024-01-02 03:10:00"}})
                     .value("Ret")
                     .toInt(),
                 402004);
        answer = ask(14, {{"IPCAddress", "10.1.1.5"}, {"DateTime", "2024-01-02 03:10:00"}});
        QCOMPARE(answer.value("Ret").toInt(), 100);
        // num counts the copied pictures, one here.
        QCOMPARE(answer.value("num").toInt(), 1);
        QCOMPARE(answer.value("PicPath").toString(), pictures);
        QCOMPARE(answer.value("OriginPath").toString(), pictures);

        // Copying is off after a successful check, and on again when asked.
        QVERIFY(upload("DEV01_10.1.1.5/2024-01-02/001", "10.1.1.5_01_20240102030406_001.jpg"));
        answer = ask(
            14,
            {{"IPCAddress", "10.1.1.9"}, {"DateTime", "2024-01-02 03:10:00"}, {"StopCopy", false}});
        // The failed check only turns copying back on. The upload made just before it, at 030406,
        // was not copied, as the listing below shows.
        QCOMPARE(answer.value("Ret").toInt(), 402004);
        QVERIFY(upload("DEV01_10.1.1.5/2024-01-02/001", "10.1.1.5_01_20240102030407_001.jpg"));
        QCOMPARE(QDir(pictures).entryList(QDir::Files, QDir::Name),
                 (QStringList{"DEV01_001_2024010210.1.1.5_01_20240102030405_001.jpg",
                              "DEV01_001_2024010210.1.1.5_01_20240102030407_001.jpg"}));

        // The stop removes the uploads and the folders the device made, and nothing else.
        QCOMPARE(ask(13, {}).value("Ret").toInt(), 100);
        QVERIFY(!cftptest::getInstance()->isStarted());
        QCOMPARE(QDir(store() + "/ftp").entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 QStringList{"notes.txt"});
        QCOMPARE(readFile(mine), QByteArray("mine"));
        // After the stop the picture check is back to 402003.
        QCOMPARE(ask(14, {{"IPCAddress", "10.1.1.5"}}).value("Ret").toInt(), 402003);
    }
};

int main(int argc, char* argv[])
{
    // The result is not checked here; initTestCase fails the run if no private network was
    // entered.
    enterPrivateNetwork();
    QCoreApplication app(argc, argv);
    TestMailFtpRequests test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_mailftp_requests.moc"
