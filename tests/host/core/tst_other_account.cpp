#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QTcpSocket>
#include <QtTest>

#include "GeneralTestKit.h"
#include "host/core/HttpIntake.h"
#include "tests/support/PageClient.h"
#include "tests/support/RootOnly.h"
#include "tests/support/TestPaths.h"

// Clients of another account on this computer, against a Sentamo run by root: whatever they
// send and however they behave, they get nothing done and cost the owner nothing. Acting as
// another account needs root; as an ordinary user the suite reports itself skipped to CTest.
class TestOtherAccount : public QObject
{
    Q_OBJECT

private:
    static constexpr int kOtherUid = 65534;
    // An owner's command is answered in milliseconds; behind refused clients it took seconds.
    static constexpr int kAtOnceMs = 1000;
    // A page's echo takes milliseconds; held up by a flood of refused connections it took
    // 1.7 s and more.
    static constexpr int kPromptRoundTripMs = 500;
    // A new session took 12 s and more behind such a flood on a busy machine. While the flood
    // fills the listen queue the kernel drops a connection's first attempt and tries again
    // 1 s later, and 3 s after the start when dropped again: the bound leaves room for both.
    static constexpr int kNewSessionMs = 5000;
    static constexpr int kFloodProcesses = 12;
    static constexpr int kFloodMs = 5000;

    // Answers relays; prints each request it gets.
    PythonPeer m_peer;

    static QStringList asOtherAccount(const QStringList& command)
    {
        return QStringList{QStringLiteral("--reuid=%1").arg(kOtherUid),
                           QStringLiteral("--regid=%1").arg(kOtherUid), "--clear-groups"} +
               command;
    }

    QByteArray relayRequest(const QString& path) const
    {
        const QJsonObject request{
            {"MainType", 202},
            {"Url", QStringLiteral("http://127.0.0.1:%1%2").arg(m_peer.port()).arg(path)},
            {"Req", "{\"a\":1}"},
            {"Time", 10000}};
        return QJsonDocument(request).toJson(QJsonDocument::Compact);
    }

private slots:
    void initTestCase() { QVERIFY(m_peer.start(TestPaths::fixture("http_peer.py"), {"--log"})); }

    void clientOfAnotherAccountIsRefused_data()
    {
        QTest::addColumn<QByteArray>("origin");
        QTest::newRow("no origin") << QByteArray();
        // Any local program can write the header that names a page's origin.
        QTest::newRow("loopback origin") << QByteArray("http://127.0.0.1");
        QTest::newRow("loopback page") << QByteArray("http://127.0.0.1:8080");
    }

    void clientOfAnotherAccountIsRefused()
    {
        QFETCH(QByteArray, origin);
        HandMadeSentamo sentamo;
        QVERIFY(sentamo.writeFile("Web/index.html", "<html>page</html>"));
        QVERIFY(sentamo.start());
        const QStringList withOrigin =
            origin.isEmpty() ? QStringList() : QStringList{"-H", "Origin: " + origin};
        auto asOther = [&withOrigin](const QStringList& request) {
            QProcess process;
            process.start("setpriv",
                          asOtherAccount(QStringList{"curl", "-sS", "-i", "--max-time", "20"} +
                                         withOrigin + request));
            process.waitForFinished(30000);
            return HttpReply::parse(process.readAllStandardOutput());
        };
        const QStringList upgrade{"-H", "Connection: Upgrade",
                                  "-H", "Upgrade: websocket",
                                  "-H", "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==",
                                  "-H", "Sec-WebSocket-Version: 13"};
        const QString commandUrl = "http://127.0.0.1:54455/Cmd-WebLocalCtrl";
        const QStringList cipher{"--data", "{\"MainType\":26,\"SubType\":1,\"data\":\"x\"}",
                                 commandUrl};
        const QStringList preflight{"-X", "OPTIONS", "-H", "Access-Control-Request-Method: POST",
                                    commandUrl};
        const QStringList page{"http://127.0.0.1:54455/index.html"};
        QCOMPARE(asOther(upgrade + QStringList{"http://127.0.0.1:54466/"}).status, 403);
        QCOMPARE(asOther(upgrade + QStringList{"http://127.0.0.1:54455/"}).status, 403);
        QCOMPARE(asOther(cipher).status, 403);
        QCOMPARE(asOther(preflight).status, 403);
        // Turned away before anything of it is read, so not even the page's files are served.
        QCOMPARE(asOther(page).status, 403);

        // The same clients as Sentamo's own user get through.
        QCOMPARE(curl(withOrigin + cipher).status, 200);
        QCOMPARE(curl(withOrigin + preflight).status, 200);
        QCOMPARE(curl(withOrigin + page).status, 200);
        for (quint16 port : {HandMadeSentamo::kWebSocketPort, HandMadeSentamo::kHttpPort}) {
            RawWebSocket own;
            QVERIFY(own.open(origin, port));
        }
    }

    // The other account sends whole relay commands and closes each connection at once, while
    // every place of the server is taken: by the time Sentamo looks at them, the kernel lists
    // their sockets as orphans of uid 0, which is root's own uid.
    void commandOfAClosedSocketIsNotCarriedOut()
    {
        HandMadeSentamo sentamo;
        QVERIFY(sentamo.start());
        const qint64 pid = sentamo.process().process().processId();
        const int socketsBefore = openSockets(pid);
        QList<QTcpSocket*> idle;
        for (int i = 0; i < HttpIntake::kMaxReading; ++i) {
            idle << new QTcpSocket(this);
            idle.last()->connectToHost(QHostAddress::LocalHost, HandMadeSentamo::kHttpPort);
            QVERIFY(idle.last()->waitForConnected(5000));
        }
        QVERIFY(waitUntil([&] { return openSockets(pid) >= socketsBefore + idle.size(); }));

        auto timesAsked = [this](const QByteArray& line) {
            return m_peer.allStandardOutput().count(line + "\n");
        };
        const int attackerBefore = timesAsked("POST /slow");
        const int ownBefore = timesAsked("POST /echo");
        ChildProcess other;
        QVERIFY(startSlowClients(
            other, {"send-close", "20", QString::fromUtf8(relayRequest("/slow?ms=0"))}, kOtherUid));
        // Handled only once the connections ahead of it in the backlog have been, and relayed
        // after any of theirs: the peer prints the requests in the order they come.
        const HttpReply own = command(relayRequest("/echo"));
        QCOMPARE(QJsonDocument::fromJson(own.body).object().value("body").toString(),
                 QStringLiteral("{\"a\":1}"));
        QVERIFY(waitUntil([&] { return timesAsked("POST /echo") > ownBefore; }));
        QCOMPARE(timesAsked("POST /slow"), attackerBefore);
        qDeleteAll(idle);
    }

    // Without a runtime folder of its own, Sentamo keeps the plug-ins' local server in the
    // shared temporary folder. Another account that made the folders of the names it would use
    // there beforehand could swap that server for its own and take every session's link.
    void foldersMadeBeforehandByAnotherAccountAreNotUsed()
    {
        QTemporaryDir shared(QStringLiteral("/tmp/tst_other_account-XXXXXX"));
        QVERIFY(shared.isValid());
        QCOMPARE(::chmod(QFile::encodeName(shared.path()).constData(), 01777), 0);
        QProcess planter;
        planter.start("setpriv",
                      asOtherAccount({"mkdir", "-m", "777", shared.filePath("runtime-root"),
                                      shared.filePath("Sentamo")}));
        QVERIFY(planter.waitForFinished(10000) && planter.exitCode() == 0);

        HandMadeSentamo sentamo;
        sentamo.environment().remove("XDG_RUNTIME_DIR");
        sentamo.environment().insert("TMPDIR", shared.path());
        QVERIFY(sentamo.start());
        PageClient page;
        QVERIFY(page.open(HandMadeSentamo::kWebSocketPort));
        page.send("{\"MainType\":1001}");
        const QJsonArray arguments =
            QJsonDocument::fromJson(page.next().toUtf8()).object().value("Args").toArray();
        const QFileInfo folder(QFileInfo(arguments.at(1).toString()).path());
        QVERIFY2(folder.exists() && !folder.isSymLink() && folder.ownerId() == 0,
                 qPrintable(folder.filePath()));
        QCOMPARE(int(folder.permissions() & 0x0077), 0);
    }

    // Another account's connections come in a burst while Sentamo is held up a moment (stopped
    // here, as a busy machine may hold it): the owner's connections must still be queued, not
    // dropped and tried again only a second later, and be answered once Sentamo goes on.
    void burstOfRefusedConnectionsCrowdsOutNoOwner()
    {
        HandMadeSentamo sentamo;
        QVERIFY(sentamo.start());
        const qint64 pid = sentamo.process().process().processId();
        QCOMPARE(::kill(pid_t(pid), SIGSTOP), 0);
        const auto goOn = qScopeGuard([pid] { ::kill(pid_t(pid), SIGCONT); });
        const QList<quint16> ports{HandMadeSentamo::kHttpPort, HandMadeSentamo::kWebSocketPort};
        ChildProcess bursts[2];
        for (int i = 0; i < 2; ++i)
            QVERIFY(startSlowClients(
                bursts[i], {"burst", "900", "--port", QString::number(ports[i])}, kOtherUid));
        QTcpSocket owners[2];
        for (int i = 0; i < 2; ++i) {
            owners[i].connectToHost(QHostAddress::LocalHost, ports[i]);
            QVERIFY2(owners[i].waitForConnected(2000), qPrintable(QString::number(ports[i])));
        }
        owners[0].write("POST /Cmd-WebLocalCtrl HTTP/1.1\r\nContent-Length: 15\r\n\r\n"
                        "{\"MainType\":99}");
        owners[1].write("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: Upgrade\r\n"
                        "Upgrade: websocket\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                        "Sec-WebSocket-Version: 13\r\n\r\n");
        QCOMPARE(::kill(pid_t(pid), SIGCONT), 0);
        QByteArray answer;
        while (owners[0].waitForReadyRead(kTestWaitMs))
            answer += owners[0].readAll();
        QCOMPARE(QJsonDocument::fromJson(HttpReply::parse(answer).body).object().value("port"),
                 QJsonValue(HandMadeSentamo::kWebSocketPort));
        QVERIFY(owners[1].waitForReadyRead(kTestWaitMs));
        QVERIFY(owners[1].readAll().startsWith("HTTP/1.1 101"));
    }

    // Another account's processes connect and close as fast as they can, to both endpoints:
    // an open page's messages are still answered at once, and the owner's new sessions are
    // made. A thread that screened the flood for as long as it lasted would serve its sessions
    // only between floods.
    void floodOfRefusedConnectionsHoldsUpNoPage()
    {
        HandMadeSentamo sentamo;
        QVERIFY(sentamo.start());
        const QList<quint16> ports{HandMadeSentamo::kWebSocketPort, HandMadeSentamo::kHttpPort};
        PageClient pages[2];
        auto roundTripMs = [](PageClient& page, int number) -> qint64 {
            QElapsedTimer clock;
            clock.start();
            const QByteArray probe =
                "{\"MainType\":4,\"MsgID\":" + QByteArray::number(number) + "}";
            page.send(probe);
            return page.next().toUtf8() == probe ? clock.elapsed() : -1;
        };
        for (int i = 0; i < 2; ++i) {
            QVERIFY(pages[i].open(ports[i]));
            // The first message starts the page's plug-in, which may take its time.
            QVERIFY(roundTripMs(pages[i], 0) >= 0);
        }
        ChildProcess flood;
        QVERIFY(startSlowClients(flood,
                                 {"flood", QString::number(kFloodProcesses), "--port",
                                  QString::number(ports[0]), "--port", QString::number(ports[1])},
                                 kOtherUid));
        QElapsedTimer during;
        during.start();
        for (int number = 1; during.elapsed() < kFloodMs; ++number) {
            for (int i = 0; i < 2; ++i) {
                const qint64 ms = roundTripMs(pages[i], number);
                QVERIFY2(ms >= 0 && ms < kPromptRoundTripMs,
                         qPrintable(QStringLiteral("port %1, round trip %2: %3 ms")
                                        .arg(ports[i])
                                        .arg(number)
                                        .arg(ms)));
            }
        }
        for (quint16 port : ports) {
            QElapsedTimer clock;
            clock.start();
            PageClient fresh;
            QVERIFY2(fresh.open(port, kNewSessionMs) && clock.elapsed() < kNewSessionMs,
                     qPrintable(QStringLiteral("port %1: %2 ms").arg(port).arg(clock.elapsed())));
        }
    }

    void refusedClientsDelayNoCommand_data() { addRefusedClientRows(); }

    void refusedClientsDelayNoCommand()
    {
        QFETCH(QString, mode);
        QFETCH(int, count);
        const qint64 slowest = slowestCommandBesideRefusedClients(mode, count, kOtherUid);
        QVERIFY2(slowest >= 0 && slowest < kAtOnceMs, qPrintable(QString::number(slowest)));
    }
};

int main(int argc, char** argv)
{
    if (!runsAsRoot("tst_other_account"))
        return kSkippedWithoutRoot;
    QCoreApplication app(argc, argv);
    TestOtherAccount test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_other_account.moc"
