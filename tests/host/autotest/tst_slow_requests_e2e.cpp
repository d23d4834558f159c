#include <csignal>

#include <QDir>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include "PrivateNetwork.h"
#include "tests/support/PageClient.h"
#include "tests/support/SentamoRunner.h"
#include "tests/support/TestFiles.h"

enum class Slow { StreamDetection, AddressProbe, MailLogIn, Download };
Q_DECLARE_METATYPE(Slow)

// A page's long automatic test and another page of the same Sentamo: the other page is answered
// at once while the test runs, and the test is answered when it ends. The stream-detection tool
// and ping are stand-ins that run until the test lets them end; the mail and web servers accept
// the connection and never answer. All in a network of this test's own (POP3 needs port 110).
class TestSlowRequestsEndToEnd : public QObject
{
    Q_OBJECT

private:
    SentamoRunner m_sentamo;
    QTemporaryDir m_work;

    // A stand-in that notes it runs (with its process id) and ends with `exitCode` once
    // "<name>.release" exists.
    static bool writeStandIn(const QString& path, int exitCode)
    {
        const QByteArray script = "#!/bin/sh\n"
                                  "echo $$ > \"$0.started\"\n"
                                  "while [ ! -e \"$0.release\" ]; do sleep 0.05; done\n"
                                  "exit " +
                                  QByteArray::number(exitCode) + "\n";
        // Replaced, not written through: the scratch bin's programs are links into the build.
        QFile::remove(path);
        return writeFile(path, script) &&
               QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    QString pingStandIn() const { return m_work.filePath("path/ping"); }
    QString toolStandIn() { return m_sentamo.bin().filePath("Fluxprobe"); }

    static QJsonObject answerOf(const QString& text)
    {
        return QJsonDocument::fromJson(text.toUtf8()).object();
    }

    static void send(PageClient& page, QJsonObject request)
    {
        request.insert("MainType", 301);
        page.send(QJsonDocument(request).toJson(QJsonDocument::Compact));
    }

    // Each round trip of the other page is answered within a second while the slow one runs
    // (it is held until the test releases it).
    static void otherPageIsAnswered(PageClient& other, PageClient& slow)
    {
        for (int i = 0; i < 3; ++i) {
            QElapsedTimer timer;
            timer.start();
            send(other, {{"SubType", 24}, {"MsgID", "other"}});
            const QJsonObject answer = answerOf(other.next());
            const qint64 elapsed = timer.elapsed();
            QCOMPARE(answer.value("MsgID").toString(), QStringLiteral("other"));
            QVERIFY2(elapsed < 1000, qPrintable(QString::number(elapsed)));
        }
        QCOMPARE(slow.pending(), 0);
    }

private slots:
    void initTestCase()
    {
        if (!inPrivateNetwork())
            QFAIL("no network namespace of its own could be made, and POP3 needs port 110 of one: "
                  "run the suite through test.sh or scripts/ctest-isolated.sh");
        QVERIFY(m_sentamo.bin().isValid());
        QVERIFY(m_sentamo.usePlugin(QCoreApplication::applicationDirPath() + "/standin_plugin"));
        QVERIFY(writeStandIn(toolStandIn(), 0));
        QVERIFY(writeStandIn(pingStandIn(), 1));
        QProcessEnvironment& environment = m_sentamo.environment();
        environment.insert("PATH", m_work.filePath("path") + ":" + environment.value("PATH"));
        QVERIFY(m_sentamo.start());
    }

    void longTestOfOnePage_data()
    {
        QTest::addColumn<Slow>("slow");
        QTest::addColumn<int>("ret");
        QTest::newRow("stream detection") << Slow::StreamDetection << 100;
        QTest::newRow("address probe") << Slow::AddressProbe << 100;
        QTest::newRow("mail log-in, server never greets") << Slow::MailLogIn << 403011;
        QTest::newRow("download, server never answers") << Slow::Download << 110007;
    }

    void longTestOfOnePage()
    {
        QFETCH(Slow, slow);
        QFETCH(int, ret);
        PageClient page;
        QVERIFY(page.open(54466));
        PageClient other;
        QVERIFY(other.open(54466));
        QTcpServer silent; // accepts and never answers
        std::unique_ptr<QTcpSocket> held;
        QString standIn;

        switch (slow) {
        case Slow::StreamDetection:
            standIn = toolStandIn();
            send(page, {{"SubType", 19},
                        {"MsgID", "slow"},
                        {"DeviceIP", "127.0.0.1"},
                        {"UserName", "admin"},
                        {"Password", "x"},
                        {"EncryptKey", ""},
                        {"CodeType", "H.264"},
                        {"RecordTime", 5}});
            break;
        case Slow::AddressProbe:
            standIn = pingStandIn();
            send(page, {{"SubType", 20}, {"MsgID", "slow"}, {"DeviceIP", "127.0.0.1"}});
            break;
        case Slow::MailLogIn:
            QVERIFY(silent.listen(QHostAddress("127.0.0.3"), 110));
            send(page, {{"SubType", 10},
                        {"MsgID", "slow"},
                        {"PopServer", "127.0.0.3"},
                        {"UserName", "alarms"},
                        {"Password", "x"},
                        {"StorePath", m_work.filePath("store")},
                        {"DownLoadPath", m_work.filePath("down")}});
            break;
        case Slow::Download: {
            QVERIFY(silent.listen(QHostAddress::LocalHost));
            QDir().mkpath(m_work.filePath("result"));
            // As the plug-in answers a new test with its result folder.
            page.send(QJsonDocument(QJsonObject{{"MainType", 5},
                                                {"Msg", 302},
                                                {"SubMsg", 3},
                                                {"Ret", 100},
                                                {"ResultFilePath", m_work.filePath("result")}})
                          .toJson(QJsonDocument::Compact));
            QCOMPARE(answerOf(page.next()).value("SubMsg").toInt(), 3);
            send(page,
                 {{"SubType", 23},
                  {"MsgID", "slow"},
                  {"Module", "M"},
                  {"Cases", "C"},
                  {"URL",
                   QStringLiteral("http://127.0.0.1:%1/Sentamo.exe").arg(silent.serverPort())},
                  {"Timeout", 1500}});
            break;
        }
        }

        // The test is under way: its program runs, or its server holds the connection.
        if (standIn.isEmpty()) {
            QVERIFY(waitUntil([&] { return silent.hasPendingConnections(); }));
            held.reset(silent.nextPendingConnection());
        } else {
            QVERIFY(waitUntil([&] { return QFileInfo::exists(standIn + ".started"); }));
        }
        otherPageIsAnswered(other, page);
        if (!standIn.isEmpty())
            QVERIFY(writeFile(standIn + ".release", ""));

        const QJsonObject answer = answerOf(page.next());
        QCOMPARE(answer.value("MsgID").toString(), QStringLiteral("slow"));
        QCOMPARE(answer.value("Ret").toInt(), ret);
        if (!standIn.isEmpty()) {
            QFile::remove(standIn + ".started");
            QFile::remove(standIn + ".release");
        }
    }

    // Sentamo stopped (SIGTERM) while the stream-detection tool runs: the tool ends with it,
    // and the device's password and stream key do not stay in the settings file. Last: the
    // stop ends this suite's Sentamo.
    void aStopMidDetectionLeavesNoSecret()
    {
        PageClient page;
        QVERIFY(page.open(54466));
        send(page, {{"SubType", 19},
                    {"DeviceIP", "127.0.0.1"},
                    {"UserName", "admin"},
                    {"Password", "dev-Secret-5"},
                    {"EncryptKey", "key-Secret-6"},
                    {"CodeType", "H.264"},
                    {"RecordTime", 5}});
        const QString started = toolStandIn() + ".started";
        QVERIFY(waitUntil([&] { return !readFile(started).trimmed().isEmpty(); }));
        const QString ini = m_sentamo.bin().filePath("OprEn.ini");
        QVERIFY(readFile(ini).contains("dev-Secret-5"));
        const pid_t tool = pid_t(readFile(started).trimmed().toLong());
        QVERIFY(tool > 0);

        QProcess& sentamo = m_sentamo.process().process();
        QCOMPARE(::kill(pid_t(sentamo.processId()), SIGTERM), 0);
        QVERIFY(m_sentamo.process().waitForExit());
        const QByteArray after = readFile(ini);
        QVERIFY2(!after.contains("Secret"), after.constData());
        QVERIFY(after.contains("DevIP=127.0.0.1"));
        QVERIFY(waitUntil([&] { return hasEnded(tool); }));
    }

private:
    // Gone, or a zombie left for its new parent to reap.
    static bool hasEnded(pid_t pid)
    {
        const QByteArray stat = readFile(QStringLiteral("/proc/%1/stat").arg(pid));
        const int close = stat.lastIndexOf(')');
        return close < 0 || stat.mid(close + 2, 1) == "Z";
    }
};

int main(int argc, char* argv[])
{
    enterPrivateNetwork();
    QCoreApplication app(argc, argv);
    TestSlowRequestsEndToEnd test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_slow_requests_e2e.moc"
