#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QtTest>

#include "GeneralTestKit.h"
#include "tests/support/PageClient.h"

// A page that sends requests as fast as its connection takes them and reads nothing, on a
// thread of its own so that the test's event loop stays free for the page it measures.
class FloodingPage
{
public:
    FloodingPage(quint16 port, int requests, int msgIdBytes)
        : m_thread([this, port, requests, msgIdBytes] { flood(port, requests, msgIdBytes); })
    {
    }
    ~FloodingPage()
    {
        m_bStop = true;
        m_thread.join();
        if (m_nSocket >= 0)
            ::close(m_nSocket);
    }
    bool done() const { return m_bDone; }
    bool upgraded() const { return m_bUpgraded; }

private:
    void flood(quint16 port, int requests, int msgIdBytes)
    {
        m_nSocket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int window = 4096;
        ::setsockopt(m_nSocket, SOL_SOCKET, SO_RCVBUF, &window, sizeof window);
        // Sends give up now and then, so that the page notices the test ending.
        const timeval tick{0, 200 * 1000};
        ::setsockopt(m_nSocket, SOL_SOCKET, SO_SNDTIMEO, &tick, sizeof tick);
        ::setsockopt(m_nSocket, SOL_SOCKET, SO_RCVTIMEO, &tick, sizeof tick);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(m_nSocket, reinterpret_cast<const sockaddr*>(&address), sizeof address) ==
                0 &&
            upgrade())
            sendAll(requests, msgIdBytes);
        m_bDone = true;
    }

    bool upgrade()
    {
        const QByteArray request =
            "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
            "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
            "Sec-WebSocket-Version: 13\r\n\r\n";
        if (!sendBytes(request))
            return false;
        QByteArray head;
        char byte = 0;
        while (!head.endsWith("\r\n\r\n") && !m_bStop) {
            const ssize_t n = ::recv(m_nSocket, &byte, 1, 0);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
                return false;
            if (n == 1)
                head.append(byte);
        }
        m_bUpgraded = head.startsWith("HTTP/1.1 101 ");
        return m_bUpgraded;
    }

    void sendAll(int requests, int msgIdBytes)
    {
        for (int i = 0; i < requests && !m_bStop; ++i) {
            const QByteArray request = "{\"MainType\":4,\"MsgID\":\"" + QByteArray::number(i) +
                                       QByteArray(msgIdBytes, 'm') + "\"}";
            if (!sendBytes(RawWebSocket::frame(1, request)))
                return; // Sentamo ended the session
        }
    }

    bool sendBytes(const QByteArray& bytes)
    {
        int sent = 0;
        while (sent < bytes.size() && !m_bStop) {
            const ssize_t n = ::send(m_nSocket, bytes.constData() + sent,
                                     size_t(bytes.size() - sent), MSG_NOSIGNAL);
            if (n > 0)
                sent += int(n);
            else if (!(n < 0 && (errno == EAGAIN || errno == EINTR)))
                return false;
        }
        return sent == bytes.size();
    }

    std::atomic<bool> m_bStop{false};
    std::atomic<bool> m_bDone{false};
    std::atomic<bool> m_bUpgraded{false};
    int m_nSocket = -1;
    std::thread m_thread;
};

// Web-socket sessions of both endpoints with stand-in plug-ins: one session's trouble (a page
// that stops reading, a plug-in that dies or never starts, a client that breaks the protocol)
// stays with that session. Clients of another account: tst_other_account.
class TestSessionIsolation : public QObject
{
    Q_OBJECT

private:
    static constexpr quint16 kBrowserPort = HandMadeSentamo::kWebSocketPort;
    static constexpr quint16 kHandMadePort = HandMadeSentamo::kHttpPort;
    // An idle round trip takes about a millisecond, and well under a second on a busy machine.
    // One held up by a stalled or flooding page takes seconds: a thread that waited on a stalled
    // page would wait 3 s (the write limit) for each message ahead of it.
    static constexpr int kRoundTripMs = 2500;
    // How long stalled sessions may take to be ended: the write limit plus a generous margin.
    static constexpr int kStalledSessionsEndMs = 30000;

    // One row per web-socket endpoint.
    static void eachEndpoint()
    {
        QTest::addColumn<quint16>("port");
        QTest::newRow("browser endpoint") << kBrowserPort;
        QTest::newRow("hand-made") << kHandMadePort;
    }

    static QJsonObject objectOf(const QByteArray& text)
    {
        return QJsonDocument::fromJson(text).object();
    }

    static qint64 pluginPid(PageClient& page)
    {
        page.send("{\"MainType\":1001}");
        return objectOf(page.next().toUtf8()).value("Pid").toVariant().toLongLong();
    }

    static qint64 pluginPid(RawWebSocket& page)
    {
        page.write(RawWebSocket::frame(1, "{\"MainType\":1001}"));
        return objectOf(page.next().payload).value("Pid").toVariant().toLongLong();
    }

    static bool processGone(qint64 pid)
    {
        return pid > 0 &&
               waitUntil([pid] { return !QFile::exists(QStringLiteral("/proc/%1").arg(pid)); });
    }

    // One echo round trip of `page`, well within a second.
    static void roundTripStaysQuick(PageClient& page, int number)
    {
        QElapsedTimer clock;
        clock.start();
        const QByteArray probe = "{\"MainType\":4,\"MsgID\":" + QByteArray::number(number) + "}";
        page.send(probe);
        QCOMPARE(page.next().toUtf8(), probe);
        QVERIFY2(clock.elapsed() < kRoundTripMs,
                 qPrintable(
                     QStringLiteral("round trip %1 took %2 ms").arg(number).arg(clock.elapsed())));
    }

    static void roundTripsStayQuick(PageClient& page, int rounds)
    {
        for (int i = 0; i < rounds && !QTest::currentTestFailed(); ++i)
            roundTripStaysQuick(page, i);
    }

private slots:
    void pageThatStopsReadingHoldsUpNoOtherSession_data()
    {
        QTest::addColumn<quint16>("stalledPort");
        QTest::addColumn<int>("pages");
        QTest::addColumn<int>("megabytes");
        QTest::addColumn<quint16>("otherPort");
        // Past the queue's cap at once, or below it (and above what the kernel's buffers hold)
        // so that the write limit ends the session.
        for (int megabytes : {100, 24}) {
            QTest::addRow("hand-made, %d MB", megabytes)
                << kHandMadePort << 1 << megabytes << kBrowserPort;
            // The hand-made server's plug-in links share one thread, so only another of its own
            // sessions would wait behind a write to the stalled page there.
            QTest::addRow("hand-made, %d MB, other on hand-made", megabytes)
                << kHandMadePort << 1 << megabytes << kHandMadePort;
            QTest::addRow("browser endpoint, %d MB", megabytes)
                << kBrowserPort << 1 << megabytes << kBrowserPort;
            // Four pages stop reading at once (as many as the hand-made server holds).
            QTest::addRow("hand-made, four pages, %d MB", megabytes)
                << kHandMadePort << 4 << megabytes << kBrowserPort;
            QTest::addRow("browser endpoint, four pages, %d MB", megabytes)
                << kBrowserPort << 4 << megabytes << kBrowserPort;
            QTest::addRow("browser endpoint, four pages, %d MB, other on hand-made", megabytes)
                << kBrowserPort << 4 << megabytes << kHandMadePort;
        }
    }

    void pageThatStopsReadingHoldsUpNoOtherSession()
    {
        QFETCH(quint16, stalledPort);
        QFETCH(int, pages);
        QFETCH(int, megabytes);
        QFETCH(quint16, otherPort);
        HandMadeSentamo sentamo;
        QVERIFY(sentamo.start());
        std::vector<std::unique_ptr<RawWebSocket>> stalled;
        QList<qint64> stalledPlugins;
        for (int i = 0; i < pages; ++i) {
            stalled.push_back(std::make_unique<RawWebSocket>());
            QVERIFY(stalled.back()->open(QByteArray(), stalledPort));
            stalledPlugins << pluginPid(*stalled.back());
            QVERIFY(stalledPlugins.last() > 0);
        }
        PageClient other;
        QVERIFY(other.open(otherPort));
        roundTripsStayQuick(other, 3);

        // The stalled pages read nothing more from here on. Their plug-ins send 64 KiB
        // messages, several to one read of their link: a server that waited on a stalled page
        // would make the other page wait for each of them.
        const QByteArray flood = QStringLiteral("{\"MainType\":1003,\"Count\":%1,\"Size\":65536}")
                                     .arg(megabytes * 16)
                                     .toUtf8();
        for (const auto& page : stalled) {
            page->socket().setReadBufferSize(1);
            page->write(RawWebSocket::frame(1, flood));
        }
        // The other page's round trips stay quick all the while the stalled sessions are
        // closed like any other: their plug-ins end.
        auto anyStalledPlugin = [&] {
            return std::any_of(stalledPlugins.begin(), stalledPlugins.end(), [](qint64 pid) {
                return QFile::exists(QStringLiteral("/proc/%1").arg(pid));
            });
        };
        QElapsedTimer clock;
        clock.start();
        for (int i = 0; anyStalledPlugin(); ++i) {
            QVERIFY2(clock.elapsed() < kStalledSessionsEndMs, "the stalled sessions stay open");
            roundTripStaysQuick(other, i);
            if (QTest::currentTestFailed())
                return;
        }
        roundTripsStayQuick(other, 3);
        QCOMPARE(sentamo.process().process().state(), QProcess::Running);
    }

    // Four pages flood their sessions with large requests and read none of the answers; a fifth
    // page's round trips stay quick all the while, and what the floods made Sentamo hold is
    // bounded and given back once they are over.
    void floodingPagesHoldUpNoOtherSession_data()
    {
        QTest::addColumn<quint16>("floodedPort");
        QTest::newRow("browser endpoint") << kBrowserPort;
        QTest::newRow("hand-made") << kHandMadePort;
    }

    void floodingPagesHoldUpNoOtherSession()
    {
        QFETCH(quint16, floodedPort);
        constexpr int kFloodingPages = 4;
        constexpr int kRequests = 6000;
        constexpr int kMsgIdBytes = 60 * 1024;
        // The test pages' own answers, the plug-ins' read buffers and the like; far below what
        // four floods held before (hundreds of megabytes).
        constexpr qint64 kHeldSlack = 96LL * 1024 * 1024;
        constexpr qint64 kKeptSlack = 32LL * 1024 * 1024;
        // The fifth page is measured at least this long, and until the floods are over.
        constexpr int kMeasuredMs = 5000;
        HandMadeSentamo sentamo;
        QVERIFY(sentamo.start());
        const qint64 pid = sentamo.process().process().processId();
        PageClient other;
        QVERIFY(other.open(kBrowserPort));
        roundTripsStayQuick(other, 3);
        const qint64 before = residentBytes(pid);

        std::vector<std::unique_ptr<FloodingPage>> floods;
        for (int i = 0; i < kFloodingPages; ++i)
            floods.push_back(std::make_unique<FloodingPage>(floodedPort, kRequests, kMsgIdBytes));
        QVERIFY(waitUntil([&] {
            return std::all_of(floods.begin(), floods.end(),
                               [](const auto& page) { return page->upgraded() || page->done(); });
        }));
        QElapsedTimer clock;
        clock.start();
        qint64 slowest = 0;
        for (int i = 0; !QTest::currentTestFailed() &&
                        (clock.elapsed() < kMeasuredMs ||
                         !std::all_of(floods.begin(), floods.end(),
                                      [](const auto& page) { return page->done(); }));
             ++i) {
            QVERIFY2(clock.elapsed() < 4 * kTestWaitMs, "the floods never end");
            QElapsedTimer roundTrip;
            roundTrip.start();
            const QByteArray probe = "{\"MainType\":4,\"MsgID\":" + QByteArray::number(i) + "}";
            other.send(probe);
            QCOMPARE(other.next().toUtf8(), probe);
            slowest = qMax(slowest, roundTrip.elapsed());
            QTest::qWait(200); // the measured page's own pace
        }
        qDebug() << "slowest round trip" << slowest << "ms, floods over after" << clock.elapsed()
                 << "ms, peak" << peakResidentBytes(pid) - before << "bytes above the start";
        QVERIFY2(slowest < kRoundTripMs, qPrintable(QString::number(slowest)));
        QVERIFY2(peakResidentBytes(pid) - before < kHeldSlack,
                 qPrintable(QString::number(peakResidentBytes(pid) - before)));
        floods.clear();
        QVERIFY2(waitUntil([&] { return residentBytes(pid) - before < kKeptSlack; }),
                 qPrintable(QString::number(residentBytes(pid) - before)));
        roundTripsStayQuick(other, 3);
    }

    void killedPluginClosesItsPageWith1011_data() { eachEndpoint(); }

    void killedPluginClosesItsPageWith1011()
    {
        QFETCH(quint16, port);
        HandMadeSentamo sentamo;
        QVERIFY(sentamo.start());
        PageClient victim;
        PageClient other;
        QVERIFY(victim.open(port));
        QVERIFY(other.open(port));
        const qint64 pid = pluginPid(victim);
        QVERIFY(pid > 0);
        QCOMPARE(::kill(pid_t(pid), SIGKILL), 0);

        QVERIFY(victim.waitForClose());
        QCOMPARE(int(victim.socket().closeCode()), 1011);
        QVERIFY(!victim.socket().closeReason().isEmpty());
        roundTripsStayQuick(other, 3);
    }

    void pluginThatStopsReadingClosesItsPageWith1011()
    {
        HandMadeSentamo sentamo;
        QVERIFY(sentamo.start());
        PageClient page;
        PageClient other;
        QVERIFY(page.open(kBrowserPort));
        QVERIFY(other.open(kBrowserPort));
        const qint64 pid = pluginPid(page);
        QVERIFY(pid > 0);
        page.send("{\"MainType\":1004}");
        const QByteArray large = "{\"MainType\":4,\"Pad\":\"" + QByteArray(15 << 20, 'p') + "\"}";
        for (int i = 0; i < 6 && page.socket().state() == QAbstractSocket::ConnectedState; ++i)
            page.send(large);
        QVERIFY(page.waitForClose());
        QCOMPARE(int(page.socket().closeCode()), 1011);
        QVERIFY(processGone(pid)); // it would never notice its link closing
        roundTripsStayQuick(other, 3);
    }

    void pluginThatNeverConnectsClosesItsPageWith1011()
    {
        HandMadeSentamo sentamo;
        sentamo.environment().insert("STANDIN_SILENT_SESSION", "1");
        QVERIFY(sentamo.start());
        PageClient waiting;
        QVERIFY(waiting.open(kBrowserPort));
        waiting.send("{\"MainType\":2,\"MsgID\":\"log-in\"}");

        // Meanwhile other sessions start and answer at once.
        PageClient other;
        QVERIFY(other.open(kBrowserPort));
        roundTripsStayQuick(other, 3);
        PageClient handMade;
        QVERIFY(handMade.open(kHandMadePort));
        roundTripsStayQuick(handMade, 3);

        QVERIFY(waiting.waitForClose());
        QCOMPARE(int(waiting.socket().closeCode()), 1011);
        QCOMPARE(waiting.pending(), 0);
        roundTripsStayQuick(other, 3);
    }

    void messagesWaitForTheStartingPlugin_data() { eachEndpoint(); }

    void messagesWaitForTheStartingPlugin()
    {
        QFETCH(quint16, port);
        HandMadeSentamo sentamo;
        QTemporaryDir gateFolder;
        const QString gate = gateFolder.filePath("open");
        sentamo.environment().insert("STANDIN_CONNECT_AFTER_FILE", gate);
        QVERIFY(sentamo.start());
        PageClient page;
        QVERIFY(page.open(port));
        const QByteArray first = "{\"MainType\":4,\"MsgID\":1}";
        const QByteArray second = "{\"MainType\":4,\"MsgID\":2}";
        page.send(first);
        page.send(second);
        QVERIFY(!waitUntil([&] { return page.pending() > 0; }, 300)); // nobody to answer yet
        QFile(gate).open(QIODevice::WriteOnly);
        QCOMPARE(page.next().toUtf8(), first);
        QCOMPARE(page.next().toUtf8(), second);
    }

    void badFramesFailTheConnectionWithTheirCode_data()
    {
        QTest::addColumn<quint16>("port");
        QTest::addColumn<QByteArray>("frame");
        QTest::addColumn<int>("code");
        const QByteArray text = "{\"MainType\":4}";
        const QList<QPair<const char*, QPair<QByteArray, int>>> frames{
            {"unmasked", {QByteArray::fromHex("810e") + text, 1002}},
            {"text not UTF-8", {RawWebSocket::frame(1, "{\"MainType\":4,\"A\":\"\xff\"}"), 1007}},
            {"text cut inside a character", {RawWebSocket::frame(1, "{\"MainType\":4}\xc3"), 1007}},
            {"reserved opcode 3", {RawWebSocket::frame(3, text), 1002}},
            {"reserved control opcode", {RawWebSocket::frame(11, text), 1002}},
            {"reserved bit", {RawWebSocket::frame(0x41, text), 1002}},
            {"continuation of nothing", {RawWebSocket::frame(0, text), 1002}},
            {"ping over 125 bytes", {RawWebSocket::frame(9, QByteArray(126, 'p')), 1002}},
        };
        for (const auto& frame : frames) {
            QTest::addRow("browser endpoint, %s", frame.first)
                << kBrowserPort << frame.second.first << frame.second.second;
            QTest::addRow("hand-made, %s", frame.first)
                << kHandMadePort << frame.second.first << frame.second.second;
        }
    }

    void badFramesFailTheConnectionWithTheirCode()
    {
        QFETCH(quint16, port);
        QFETCH(QByteArray, frame);
        QFETCH(int, code);
        HandMadeSentamo sentamo;
        QVERIFY(sentamo.start());
        RawWebSocket page;
        QVERIFY(page.open(QByteArray(), port));
        const qint64 pid = pluginPid(page);
        page.write(frame);
        const RawWebSocket::Frame close = page.next();
        QCOMPARE(close.opcode, 8);
        QVERIFY(close.payload.size() >= 2);
        QCOMPARE((int(quint8(close.payload.at(0))) << 8) | quint8(close.payload.at(1)), code);
        QVERIFY(page.staysSilent(300)); // the refused frame went nowhere
        page.write(RawWebSocket::frame(8, close.payload.left(2)));
        QVERIFY(page.waitForClose());
        QVERIFY(processGone(pid));
    }

    void twoOriginsAreRefusedWith400()
    {
        HandMadeSentamo sentamo;
        QVERIFY(sentamo.start());
        const QByteArray upgrade =
            "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
            "Connection: Upgrade\r\n"
            "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
            "Sec-WebSocket-Version: 13\r\n"
            "Origin: http://127.0.0.1\r\nOrigin: http://evil.example\r\n\r\n";
        for (quint16 port : {kBrowserPort, kHandMadePort})
            QCOMPARE(HttpReply::parse(rawExchange({upgrade}, 0, port)).status, 400);
    }
};

QTEST_GUILESS_MAIN(TestSessionIsolation)
#include "tst_session_isolation.moc"
