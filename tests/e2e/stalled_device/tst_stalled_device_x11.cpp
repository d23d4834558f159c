// A device that stops in the middle of a message, end to end: the page talks to the real
// Sentamo and Lorimex over a stand-in browser window on the test's own X display, and the
// device is the simulated recorder behind a hostile peer that, once the plug-in asks for a live
// stream, starts an answer and sends nothing more, or does so with the log-in; or one that
// never answers what the live page asks, or pours one answer over a minute.
#include <QtTest>

#include "tests/e2e/live_support/LiveE2e.h"
#include "tests/platform/ostrel/DeviceProgram.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/PageClient.h"
#include "tests/support/SentamoRunner.h"
#include "tests/support/TestPaths.h"
#include "tests/support/x11/StandinBrowser.h"
#include "tests/support/x11/XvfbServer.h"

namespace {

const QString kTitle = QStringLiteral("Web Viewer");
const QRect kFrame(10, 10, 1200, 880);
const QRect kPage(0, 60, 1200, 820);

// Before the fault was mended the page waited 126 s for "open all" and as long for a request
// that needs no device; the plug-in outlived its page by 162 s.
constexpr int kOtherAnswerBoundMs = 2000;
// The device library gives a device 5 s at each step and 10 s for a whole message.
constexpr int kStalledAnswerBoundMs = 15000;
constexpr int kPluginEndBoundMs = 5000;
// A device that never answered a question of the live page held "open all" 20 s (the two-lens
// question) to over 160 s (16 channels each waiting 10 s for their ability), and the window
// requests queued behind it as long.
constexpr int kOpenAllBoundMs = 15000;
constexpr int kHeldBoundMs = 15000;
constexpr int kWindowAnswerBoundMs = 1000;
const QByteArray kOpenAll = R"({"MainType":4,"SubType":0,"Channel":-1,"Stream":1,"MsgID":"all"})";

// Requests that need neither the device nor the window, with the answer each gets.
const QList<QPair<QByteArray, QJsonObject>> kOtherRequests = {
    {R"({"MainType":35,"SubType":1,"MsgID":"o1"})",
     {{"Msg", 35}, {"SubMsg", 1}, {"MsgID", "o1"}, {"Ret", 1020}}},
    {R"({"MainType":14,"SubType":0,"MsgID":"o2","alarmtype":{"Motion":true}})",
     {{"Msg", 14}, {"SubMsg", 0}, {"MsgID", "o2"}, {"Ret", 100}}},
    {"not a request",
     {{"Msg", QJsonValue()}, {"SubMsg", QJsonValue()}, {"MsgID", QJsonValue()}, {"Ret", 1016}}},
};

} // namespace

class TestStalledDeviceX11 : public QObject
{
    Q_OBJECT

    XvfbServer m_xvfb;
    StandinBrowser m_browser;
    DeviceProgram m_device;
    PythonPeer m_proxy;
    PythonPeer m_stalledLogIn;
    SentamoRunner m_sentamo;

    QString program() { return m_sentamo.bin().filePath(QStringLiteral("x64/Lorimex_x64")); }

    static QJsonObject logInRequest(int port)
    {
        const QJsonObject device{{"LoginType", 0},
                                 {"IP", "127.0.0.1"},
                                 {"Port", port},
                                 {"User", "admin"},
                                 {"Password", LiveE2e::kPassword}};
        return {
            {"MainType", 8}, {"SubType", 0}, {"Device", device}, {"Title", kTitle}, {"Browse", 2}};
    }

    bool closeAndWaitForThePluginsEnd(PageClient& client)
    {
        client.close();
        return waitUntil([&] { return processesOf(program()).isEmpty(); });
    }

    // A new session of the page, its plug-in starting.
    static bool openSession(PageClient& client)
    {
        return LiveE2e::nameBrowserWindow(kTitle) == 100 && client.open(54466);
    }

    // A new session logged in to the recorder through a hostile peer (the stalling one unless
    // another is named).
    bool openLoggedInSession(PageClient& client, LivePageSession& page, int port = 0)
    {
        return openSession(client) &&
               page.ask(logInRequest(port ? port : m_proxy.port())).value("Ret").toInt() == 100;
    }

    // The answers whose "MsgID" is one of `msgIds`, in the order they came, until `count` of
    // them (all when -1) have come or the time is up.
    static QList<QJsonObject> answersTo(PageClient& client, const QStringList& msgIds,
                                        int timeoutMs, int count = -1)
    {
        const int wanted = count < 0 ? int(msgIds.size()) : count;
        QList<QJsonObject> answers;
        QElapsedTimer clock;
        clock.start();
        while (answers.size() < wanted && clock.elapsed() < timeoutMs) {
            const QJsonObject message = jsonObject(client.next(timeoutMs));
            if (message.contains("Msg") && msgIds.contains(message.value("MsgID").toString()))
                answers << message;
        }
        return answers;
    }

    // Asks for all 16 channels; returns once the peer has stopped the stream's answer.
    bool openAllUntilTheDeviceStalls(PageClient& client)
    {
        const int stalls = m_proxy.allStandardOutput().count("STALLED");
        client.send(kOpenAll);
        return waitUntil([&] { return m_proxy.allStandardOutput().count("STALLED") > stalls; });
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_xvfb.start(1280, 960));
        qputenv("DISPLAY", m_xvfb.display().toLocal8Bit());
        QVERIFY(m_browser.start("Devices - " + kTitle, kFrame, kPage));
        QVERIFY(m_device.start(LiveE2e::kDeviceFile));
        QVERIFY(m_proxy.start(
            TestPaths::fixture(QStringLiteral("devices/stalling_proxy.py")),
            {QString::number(m_device.port(LiveE2e::kSerial)), QStringLiteral("realplay")}));
        QVERIFY(
            m_stalledLogIn.start(TestPaths::fixture(QStringLiteral("devices/hostile_device.py")),
                                 {QStringLiteral("stall-first")}));
        m_sentamo.showOn(m_xvfb.display());
        QVERIFY(m_sentamo.start());
    }

    void otherRequestsAreAnsweredWhileTheDeviceStalls()
    {
        PageClient client;
        LivePageSession page([&](const QByteArray& text) { client.send(text); },
                             [&](int timeoutMs) { return client.next(timeoutMs); });
        QVERIFY(openLoggedInSession(client, page));
        QVERIFY(openAllUntilTheDeviceStalls(client));
        QElapsedTimer stalled;
        stalled.start();

        for (const auto& [request, expected] : kOtherRequests) {
            QElapsedTimer asked;
            asked.start();
            client.send(request);
            QJsonObject answer;
            while (answer.isEmpty() && asked.elapsed() < kOtherAnswerBoundMs) {
                const QJsonObject message = jsonObject(client.next(kOtherAnswerBoundMs));
                if (message.value("MsgID") == expected.value("MsgID") && message.contains("Msg") &&
                    message.value("Msg") != QJsonValue(4))
                    answer = message;
            }
            QVERIFY2(asked.elapsed() < kOtherAnswerBoundMs,
                     qPrintable(QStringLiteral("%1 answered after %2 ms")
                                    .arg(QString::fromUtf8(request))
                                    .arg(asked.elapsed())));
            QCOMPARE(answer, expected);
        }

        // The stalled request gets the library's error within its time-out; the page also hears
        // that the device has gone.
        bool disconnected = false;
        QJsonObject status;
        QJsonObject answer;
        while (answer.isEmpty() && stalled.elapsed() < kStalledAnswerBoundMs) {
            const QJsonObject message = jsonObject(client.next(kStalledAnswerBoundMs));
            if (message.value("MainEvent") == QJsonValue(5))
                disconnected = true;
            else if (message.value("MainEvent") == QJsonValue(0) &&
                     message.value("SubEvent") == QJsonValue(3))
                status = message;
            else if (message.value("MsgID") == QJsonValue("all"))
                answer = message;
        }
        QVERIFY2(stalled.elapsed() < kStalledAnswerBoundMs,
                 qPrintable(QString::number(stalled.elapsed())));
        QCOMPARE(answer.value("Ret"), QJsonValue(122));
        const QJsonArray channels = status.value("ChnStatus").toArray();
        QCOMPARE(channels.size(), 16);
        for (const QJsonValue& channel : channels) {
            QCOMPARE(channel.toObject().value("Ret"), QJsonValue(122));
            const int error = channel.toObject().value("Error").toInt();
            QVERIFY2(error == -10004 || error == -10005, qPrintable(QString::number(error)));
        }
        QVERIFY(disconnected || waitUntil([&] {
                    return jsonObject(client.next(100)).value("MainEvent") == QJsonValue(5);
                }));
        QVERIFY(closeAndWaitForThePluginsEnd(client));
    }

    // A request that reaches the plug-in together with one that then waits for the device is
    // answered while that one waits, though nothing more comes from the page.
    void requestReadWithAStalledOneIsAnsweredAtOnce_data()
    {
        QTest::addColumn<bool>("withLogIn");
        QTest::newRow("with open all") << false;
        QTest::newRow("with the log-in, while the plug-in starts") << true;
    }

    void requestReadWithAStalledOneIsAnsweredAtOnce()
    {
        QFETCH(bool, withLogIn);
        PageClient client;
        LivePageSession page([&](const QByteArray& text) { client.send(text); },
                             [&](int timeoutMs) { return client.next(timeoutMs); });
        QString stalledId;
        if (withLogIn) {
            // Both wait for the starting plug-in, which reads them in one go.
            QVERIFY(openSession(client));
            QJsonObject logIn = logInRequest(m_stalledLogIn.port());
            logIn.insert("MsgID", "login");
            client.send(QJsonDocument(logIn).toJson(QJsonDocument::Compact));
            stalledId = QStringLiteral("login");
        } else {
            QVERIFY(openLoggedInSession(client, page));
            // The two after it come while this one is handled, and are read in one go.
            client.send(R"({"MainType":2,"SubType":0,"MsgID":"page"})");
            client.send(kOpenAll);
            stalledId = QStringLiteral("all");
        }
        QElapsedTimer asked;
        asked.start();
        client.send(R"({"MainType":35,"SubType":1,"MsgID":"with"})");

        const QList<QJsonObject> first =
            answersTo(client, {QStringLiteral("with"), stalledId}, kStalledAnswerBoundMs, 1);
        QCOMPARE(first.value(0),
                 QJsonObject({{"Msg", 35}, {"SubMsg", 1}, {"MsgID", "with"}, {"Ret", 1020}}));
        // The starting plug-in's time is not the request's: there it is only bound to come first.
        if (!withLogIn)
            QVERIFY2(asked.elapsed() < kOtherAnswerBoundMs,
                     qPrintable(QString::number(asked.elapsed())));
        const QList<QJsonObject> answers = answersTo(client, {stalledId}, kStalledAnswerBoundMs);
        QCOMPARE(answers.size(), 1);
        QVERIFY(answers.last().value("Ret").toInt() != 100);
        QVERIFY(closeAndWaitForThePluginsEnd(client));
    }

    // A page that sends far more than the plug-in keeps for later while it waits for the
    // device keeps its session: the requests past that are refused at once for want of room
    // (1010), the others are handled once the wait is over, and each is answered.
    void pageThatSendsMuchDuringAStallKeepsItsSession()
    {
        PageClient client;
        LivePageSession page([&](const QByteArray& text) { client.send(text); },
                             [&](int timeoutMs) { return client.next(timeoutMs); });
        QVERIFY(openLoggedInSession(client, page));
        QVERIFY(openAllUntilTheDeviceStalls(client));
        constexpr int kRequests = 1000;
        const QString pad(200, QLatin1Char('p'));
        QStringList msgIds{QStringLiteral("all")};
        for (int n = 0; n < kRequests; ++n) {
            msgIds << QStringLiteral("p%1").arg(n);
            client.send(QStringLiteral(R"({"MainType":11,"SubType":0,"MsgID":"%1","Pad":"%2"})")
                            .arg(msgIds.last(), pad)
                            .toUtf8());
        }

        const QList<QJsonObject> answers = answersTo(client, msgIds, 4 * kStalledAnswerBoundMs);
        QCOMPARE(client.socket().state(), QAbstractSocket::ConnectedState);
        QCOMPARE(answers.size(), msgIds.size());
        QSet<QString> answered;
        int refused = 0;
        for (const QJsonObject& answer : answers) {
            answered << answer.value("MsgID").toString();
            const int ret = answer.value("Ret").toInt();
            if (answer.value("MsgID") == QJsonValue("all"))
                QCOMPARE(ret, 122);
            else
                QVERIFY2(ret == 100 || ret == 1010, qPrintable(QString::number(ret)));
            refused += ret == 1010 ? 1 : 0;
        }
        QCOMPARE(answered.size(), msgIds.size());
        QVERIFY(refused > 0);
        // The session goes on.
        client.send(R"({"MainType":35,"SubType":1,"MsgID":"after"})");
        QCOMPARE(answersTo(client, {QStringLiteral("after")}, kStalledAnswerBoundMs).size(), 1);
        QVERIFY(closeAndWaitForThePluginsEnd(client));
    }

    void closingThePageWhileTheDeviceStallsEndsThePlugin()
    {
        PageClient client;
        LivePageSession page([&](const QByteArray& text) { client.send(text); },
                             [&](int timeoutMs) { return client.next(timeoutMs); });
        const QList<qint64> before = processesOf(program());
        QVERIFY(openLoggedInSession(client, page));
        QList<qint64> started = processesOf(program());
        for (qint64 pid : before)
            started.removeAll(pid);
        QCOMPARE(started.size(), 1);
        QVERIFY(openAllUntilTheDeviceStalls(client));

        QElapsedTimer closed;
        closed.start();
        client.close();
        QVERIFY(waitUntil([&] { return !processesOf(program()).contains(started.first()); },
                          kPluginEndBoundMs * 4));
        QVERIFY2(closed.elapsed() < kPluginEndBoundMs,
                 qPrintable(QString::number(closed.elapsed())));
        QCOMPARE(m_sentamo.process().process().state(), QProcess::Running);
    }

    void openAllIsAnsweredAndTheWindowKeepsItsTurns_data()
    {
        QTest::addColumn<QString>("operation"); // what the peer holds
        QTest::addColumn<QString>("how");
        QTest::newRow("channel ability never answered") << "chnability"
                                                        << "ignore";
        QTest::newRow("two-lens ability never answered") << "getjson"
                                                         << "ignore";
        QTest::newRow("answer poured 64 KiB every 4.5 s") << "chnability"
                                                          << "pour";
    }

    void openAllIsAnsweredAndTheWindowKeepsItsTurns()
    {
        QFETCH(QString, operation);
        QFETCH(QString, how);
        PythonPeer proxy;
        QVERIFY(proxy.start(TestPaths::fixture(QStringLiteral("devices/stalling_proxy.py")),
                            {QString::number(m_device.port(LiveE2e::kSerial)), operation, how}));
        PageClient client;
        LivePageSession page([&](const QByteArray& text) { client.send(text); },
                             [&](int timeoutMs) { return client.next(timeoutMs); });
        QVERIFY(openLoggedInSession(client, page, proxy.port()));

        QElapsedTimer sinceOpenAll;
        sinceOpenAll.start();
        client.send(R"({"MainType":4,"SubType":0,"Channel":-1,"Stream":1,"MsgID":"all"})");
        QVERIFY(
            waitUntil([&] { return proxy.allStandardOutput().contains("STALLED"); }, kHeldBoundMs));

        // While the device holds what it was asked (and "open all" may still wait for it), the
        // window moves and the page is chosen: each is answered at once. Times count from the
        // sending of "open all".
        qint64 openAllAnsweredMs = -1;
        const auto takeMessage = [&](const QJsonObject& message) {
            if (message.value("MsgID") == QJsonValue("all") && message.contains("Msg"))
                openAllAnsweredMs = sinceOpenAll.elapsed();
        };
        QJsonObject move = LiveE2e::showAt(QRect(10, 10, 800, 600));
        move.insert("MsgID", "move");
        const QList<std::tuple<QByteArray, int, QString>> requests = {
            {QJsonDocument(move).toJson(QJsonDocument::Compact), 12, "move"},
            {R"({"MainType":2,"SubType":0,"MsgID":"page"})", 2, "page"},
        };
        for (const auto& [request, mainType, id] : requests) {
            const qint64 sentMs = sinceOpenAll.elapsed();
            client.send(request);
            QJsonObject answer;
            while (answer.isEmpty() && sinceOpenAll.elapsed() < sentMs + kOpenAllBoundMs) {
                const QJsonObject message = jsonObject(client.next(kWindowAnswerBoundMs));
                if (message.value("MsgID") == QJsonValue(id) &&
                    message.value("Msg") == QJsonValue(mainType))
                    answer = message;
                else
                    takeMessage(message);
            }
            const qint64 answeredMs = sinceOpenAll.elapsed();
            QCOMPARE(answer.value("Ret"), QJsonValue(100));
            QVERIFY2(
                answeredMs - sentMs < kWindowAnswerBoundMs,
                qPrintable(QStringLiteral("%1 sent at %2 ms, answered at %3 ms, open all at %4")
                               .arg(mainType)
                               .arg(sentMs)
                               .arg(answeredMs)
                               .arg(openAllAnsweredMs)));
        }

        while (openAllAnsweredMs < 0 && sinceOpenAll.elapsed() < kOpenAllBoundMs)
            takeMessage(jsonObject(client.next(kWindowAnswerBoundMs)));
        QVERIFY2(openAllAnsweredMs >= 0 && openAllAnsweredMs < kOpenAllBoundMs,
                 qPrintable(QString::number(openAllAnsweredMs)));

        client.close();
        QVERIFY(waitUntil([&] { return processesOf(program()).isEmpty(); }));
    }
};

QTEST_GUILESS_MAIN(TestStalledDeviceX11)
#include "tst_stalled_device_x11.moc"
