#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSettings>
#include <QTcpSocket>
#include <QtTest>

#include "FtpControl.h"
#include "MailPeer.h"
#include "PrivateNetwork.h"
#include "SessionPlugins.h"
#include "tests/platform/ostrel/DeviceProgram.h"
#include "tests/support/PageClient.h"
#include "tests/support/SentamoRunner.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestPaths.h"

// Sentamo's FTP, mail, stream-detection and address-probe tests driven by a web-socket page,
// with a real FTP client, a private Dovecot on POP3's port, the simulated device and the
// system's ping, all in a network of this test's own.
class TestNetServicesEndToEnd : public QObject
{
    Q_OBJECT

private:
    SentamoRunner m_sentamo;
    MailPeer m_mailbox;
    // Holds the store and down folders the requests name; path resolves names inside it.
    QTemporaryDir m_work;

    static QString standIn()
    {
        return QCoreApplication::applicationDirPath() + QStringLiteral("/standin_plugin");
    }

    // The keys are taken by value, so the caller's object is left unchanged. The MsgID comes from
    // the sub-type, so sub-type 12 gives "e2e-12", which the FTP test expects echoed back. The
    // reply is read as the page's next message, so only one request may be in flight at a time. A
    // reply that is not JSON gives an empty object, whose Ret reads as 0.
    static QJsonObject ask(PageClient& page, int subType, QJsonObject keys)
    {
        keys.insert("MainType", 301);
        keys.insert("SubType", subType);
        keys.insert("MsgID", QStringLiteral("e2e-%1").arg(subType));
        page.send(QJsonDocument(keys).toJson(QJsonDocument::Compact));
        return QJsonDocument::fromJson(page.next().toUtf8()).object();
    }

    QByteArray sentamoLog() { return autoLog(m_sentamo.bin().filePath(QStringLiteral("Log"))); }

    QString path(const QString& relative) const { return m_work.filePath(relative); }

    // Gives false when nothing accepts the connection within 2000 ms. The socket closes when probe
    // goes out of scope.
    bool portOpen(quint16 port)
    {
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, port);
        return probe.waitForConnected(2000);
    }

private slots:
    void initTestCase()
    {
        if (!inPrivateNetwork())
            QFAIL("no network namespace of its own could be made, and POP3 needs port 110 of one: "
                  "run the suite through test.sh or scripts/ctest-isolated.sh");
        QVERIFY(m_sentamo.bin().isValid());
        QVERIFY(m_sentamo.usePlugin(standIn()));
        {
            // A connection of the FTP server must log in within a second.
            QSettings settings(m_sentamo.bin().filePath(QStringLiteral("ClientCfg.ini")),
                               QSettings::IniFormat);
            settings.setValue(QStringLiteral("FtpServer/LogInTimeout"), 1);
        }
        QVERIFY(m_sentamo.start());
        QVERIFY(m_mailbox.start(QStringLiteral("alarms"), QStringLiteral("mail-Secret"), 110));
    }

    // The FTP test and the mail check of one page; another page's end leaves them running, the
    // owner's end stops both and removes what the mail check stored, and nothing else.
    void mailAndFtpTests()
    {
        QVERIFY(QDir().mkpath(path("store")));
        QVERIFY(writeFile(path("store/notes.txt"), "mine"));
        PageClient owner;
        QVERIFY(owner.open(54466));
        const quint16 ftpPort = FtpControl::freePort();
        const QJsonObject folders{{"StorePath", path("store")}, {"DownLoadPath", path("down")}};

        QJsonObject ftp = folders;
        ftp.insert("FTPServer", "127.0.0.1");
        ftp.insert("Port", ftpPort);
        ftp.insert("UserName", "dev");
        ftp.insert("Password", "ftp-Secret");
        ftp.insert("DeviceDateTime", "2024-01-02 03:00:00");
        QJsonObject answer = ask(owner, 12, ftp);
        QCOMPARE(answer.value("Ret").toInt(), 100);
        QCOMPARE(answer.value("MsgID").toString(), QStringLiteral("e2e-12"));
        // The answer's DownLoadPath is the given down folder with "/ftp" appended.
        QCOMPARE(answer.value("DownLoadPath").toString(), path("down/ftp"));

        const QString picture = path("picture.jpg");
        QFile file(picture);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write("\xff\xd8 jpeg \xff\xd9") > 0);
        file.close();
        QProcess curl;
        curl.start(QStringLiteral("curl"),
                   {"-sS", "--disable-epsv", "--user", "dev:ftp-Secret", "-T", picture,
                    QStringLiteral("ftp://127.0.0.1:%1/DEV01_10.1.1.5/2024-01-02/001/"
                                   "10.1.1.5_01_20240102030405_001.jpg")
                        .arg(ftpPort)});
        QVERIFY(curl.waitForFinished(kTestWaitMs));
        QCOMPARE(curl.exitCode(), 0);
        // The server handles the upload after curl exits, so the query repeats until Ret is 100.
        QVERIFY(waitUntil([&] {
            answer =
                ask(owner, 14, {{"IPCAddress", "10.1.1.5"}, {"DateTime", "2024-01-02 03:10:00"}});
            return answer.value("Ret").toInt() == 100;
        }));
        QCOMPARE(answer.value("num").toInt(), 1);
        // The folder name is DeviceDateTime with its punctuation removed: "2024-01-02 03:00:00"
        // becomes 20240102030000.
        QCOMPARE(answer.value("PicPath").toString(), path("down/ftp/20240102030000"));
        FtpControl stranger;
        QVERIFY(stranger.open(ftpPort));
        QCOMPARE(stranger.reply(), QByteArray("220 Welcome to Mini FtpServer..."));
        // This client never logs in. The one-second LogInTimeout set in initTestCase makes the
        // server send 421 well within the 10000 ms wait and then close.
        QCOMPARE(stranger.reply(10000), QByteArray("421 Timeout."));
        QVERIFY(stranger.waitForClose());

        QJsonObject mail = folders;
        mail.insert("PopServer", "127.0.0.1");
        mail.insert("UserName", "alarms");
        mail.insert("Password", "mail-Secret");
        mail.insert("IPCAddress", "10.1.1.5");
        mail.insert("DeviceDateTime", "2024-01-02 03:00:00");
        QCOMPARE(ask(owner, 10, mail).value("Ret").toInt(), 100);
        // Waits for the mail check's first count. A mail delivered before that count would be
        // taken as one already there, not as a new one.
        QVERIFY(waitUntil([&] { return sentamoLog().contains("Current Mail size: 0"); }));
        QCOMPARE(m_mailbox.deliver(alarmMail("Motion Detect", "2024-01-02 03:04:05", "10.1.1.5")),
                 1);
        QVERIFY(waitUntil([&] {
            answer =
                ask(owner, 15, {{"AlarmEvent", "Motion"}, {"DateTime", "2024-01-02 03:10:00"}});
            return answer.value("Ret").toInt() == 100;
        }));
        // The text file is named by the subject and the alarm time's digits: "Motion Detect"
        // followed by 20240102030405.
        QCOMPARE(answer.value("txtFilePath").toString(),
                 path("down/EmailTest/Motion Detect20240102030405.txt"));

        // The process id lets sessionPluginCount count the plugins loaded for sessions.
        const qint64 sentamo = m_sentamo.process().process().processId();
        {
            PageClient other;
            QVERIFY(other.open(54466));
            // A second page's request of sub-type 13 answers 402003. Closing that page must leave
            // the owner's tests running, which the single plugin and the still-open FTP port
            // confirm.
            QCOMPARE(ask(other, 13, {}).value("Ret").toInt(), 402003);
            other.close();
        }
        QVERIFY(waitUntil([&] { return sessionPluginCount(sentamo) == 1; }));
        QVERIFY(portOpen(ftpPort));
        QCOMPARE(ask(owner, 14, {{"IPCAddress", "10.1.1.5"}, {"DateTime", "2024-01-02 03:10:00"}})
                     .value("Ret")
                     .toInt(),
                 100);
        // No "Video" alarm mail was delivered, so this query answers 403017 instead of 100.
        QCOMPARE(ask(owner, 15, {{"AlarmEvent", "Video"}, {"DateTime", "2024-01-02 03:10:00"}})
                     .value("Ret")
                     .toInt(),
                 403017);
        owner.close();
        QVERIFY(waitUntil([&] { return sessionPluginCount(sentamo) == 0; }));
        // The session's tests end off the server's thread, a moment after the page.
        QVERIFY(waitUntil([&] { return !portOpen(ftpPort); }));
        // Only the mail check's EmailTest folder goes; notes.txt, written before the tests, must
        // survive.
        QVERIFY(waitUntil([&] { return !QFileInfo::exists(path("store/EmailTest")); }));
        QCOMPARE(readFile(path("store/notes.txt")), QByteArray("mine"));

        PageClient later;
        QVERIFY(later.open(54466));
        // Once the owner's session has ended, the same motion query from a new page answers
        // 403002.
        QCOMPARE(ask(later, 15, {{"AlarmEvent", "Motion"}}).value("Ret").toInt(), 403002);

        const QByteArray log = sentamoLog();
        // QVERIFY2 names whichever password turned up in the log.
        for (const char* secret : {"ftp-Secret", "mail-Secret"})
            QVERIFY2(!log.contains(secret), secret);
    }

    void streamDetection()
    {
        DeviceProgram devices;
        QVERIFY(devices.start(QStringLiteral("recorder4.json")));
        PageClient page;
        QVERIFY(page.open(54466));
        // The port is looked up by the device id that recorder4.json defines.
        const QJsonObject request{{"DeviceIP", "127.0.0.1"},
                                  {"Port", devices.port(QStringLiteral("TSTREC0004"))},
                                  {"UserName", "admin"},
                                  {"Password", "secret4"},
                                  {"Encrypt", 0},
                                  {"EncryptKey", ""},
                                  {"RecordTime", 5},
                                  {"Stream", 0},
                                  {"CodeTypeEn", 1},
                                  {"CodeType", "H.264"},
                                  {"FpsEn", 1},
                                  {"Fps", 25},
                                  {"ResolutionEn", 1},
                                  {"Width", 352},
                                  {"Height", 288},
                                  {"VideoEn", 1},
                                  {"AudioEn", 1}};
        QJsonObject answer = ask(page, 19, request);
        QCOMPARE(answer.value("Ret").toInt(), 100);
        // A successful answer carries no "Result" key.
        QVERIFY(!answer.contains("Result"));

        QJsonObject wrongSize = request;
        // A RecordTime of 61 is refused with 401015, yet the ini below still holds 61. The refused
        // request's fields are stored, but the password is not.
        wrongSize.insert("RecordTime", 61);
        QCOMPARE(ask(page, 19, wrongSize).value("Ret").toInt(), 401015);

        const QSettings ini(m_sentamo.bin().filePath(QStringLiteral("OprEn.ini")),
                            QSettings::IniFormat);
        QCOMPARE(ini.value("DevInfo/RecordTime").toInt(), 61);
        QCOMPARE(ini.value("DevInfo/Password").toString(), QString());
        QVERIFY(!sentamoLog().contains("secret4"));
    }

    void addressProbe()
    {
        PageClient page;
        QVERIFY(page.open(54466));
        // This address answers 100 with an empty IpAddress.
        QJsonObject answer = ask(page, 20, {{"DeviceIP", "127.255.255.255"}});
        QCOMPARE(answer.value("Ret").toInt(), 100);
        QCOMPARE(answer.value("IpAddress").toString(), QString());
        // A string carrying ping options and an address with a zero-padded octet are both refused
        // with 401015.
        for (const char* refused : {"-c 3 127.0.0.1", "127.0.0.010"}) {
            answer = ask(page, 20, {{"DeviceIP", refused}});
            QCOMPARE(answer.value("Ret").toInt(), 401015);
        }
    }
};

int main(int argc, char* argv[])
{
    // Called before the application object and the tests exist, so Sentamo and the mailbox they
    // start share its network. inPrivateNetwork reports in initTestCase whether this worked.
    enterPrivateNetwork();
    QCoreApplication app(argc, argv);
    TestNetServicesEndToEnd test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_netservices_e2e.moc"
