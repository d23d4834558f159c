// A device that stops in the middle of a message, end to end: the page talks to the real
// Sentamo and Lorimex over a stand-in browser window on the test's own X display, and the
// device is the simulated recorder behind a hostile peer that, once the plug-in asks for a live
// stream, starts an answer and sends nothing more; or one that never answers what the live page
// asks, or pours one answer over a minute.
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
    SentamoRunner m_sentamo;

    QString program() { return m_sentamo.bin().filePath(QStringLiteral("x64/Lorimex_x64")); }

    // A new session logged in to the recorder through a hostile peer (the stalling one unless
    // another is named).
    bool openLoggedInSession(PageClient& client, LivePageSession& page, int port = 0)
    {
        if (LiveE2e::nameBrowserWindow(kTitle) != 100 || !client.open(54466))
            return false;
        const QJsonObject device{{"LoginType", 0},
                                 {"IP", "127.0.0.1"},
                                 {"Port", port ? port : m_proxy.port()},
                                 {"User", "admin"},
                                 {"Password", LiveE2e::kPassword}};
        const QJsonObject answer = page.ask({{"MainType", 8},
                                             {"SubType", 0},
                                             {"Device", device},
                                             {"Title", kTitle},
                                             {"Browse", 2}});
        return answer.value("Ret").toInt() == 100;
    }

    // Asks for all 16 channels; returns once the peer has stopped the stream's answer.
    bool openAllUntilTheDeviceStalls(PageClient& client)
    {
        const int stalls = m_proxy.allStandardOutput().count("STALLED");
        client.send(R"({"MainType":4,"SubType":0,"Channel":-1,"Stream":1,"MsgID":"all"})");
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
        client.close();
        QVERIFY(waitUntil([&] { return processesOf(program()).isEmpty(); }));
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
