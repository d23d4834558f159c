/*
 * Tests plug-in links over a local socket, both a single PluginLink and the PluginSessions that
 * route page messages to links by session number. LinkPair gives each test both ends of a real
 * connection: a QLocalServer in a temporary folder and a client socket acting as the plug-in.
 * frame builds the wire format, eight hexadecimal digits of length followed by the payload, and
 * received parses that format back out of what the plug-in end reads. Each test wraps hostSide in
 * a PluginLink or hands it to PluginSessions, then checks the frames that reach the plug-in and
 * the signals raised on Sentamo's side.
 */
#include <QLocalServer>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include "host/core/PluginLink.h"
#include "host/core/PluginSessions.h"
#include "host/core/SendLimits.h"
#include "tests/support/ChildProcess.h"

namespace {

// Sentamo's end of a local connection (`hostSide`) and the plug-in's end (`plugin`).
struct LinkPair {
    // Gives the server a socket path of its own; as the first member it is destroyed last, after
    // the server and both sockets.
    QTemporaryDir folder;
    QLocalServer server;
    QLocalSocket plugin;
    // Null until connect succeeds; the server is its parent, so it goes when the server does.
    QLocalSocket* hostSide = nullptr;

    bool connect()
    {
        if (!server.listen(folder.filePath("link")))
            return false;
        plugin.connectToServer(server.fullServerName());
        // The server's pending connection is awaited first, so that hostSide is set before the
        // plug-in's end is checked.
        if (!waitUntil([this] { return server.hasPendingConnections(); }))
            return false;
        hostSide = server.nextPendingConnection();
        return plugin.waitForConnected();
    }

    // The frames the plug-in has received, whole, as payloads.
    QList<QByteArray> received(int count)
    {
        QList<QByteArray> payloads;
        QByteArray stream;
        // The whole stream is parsed again on each try and payloads is cleared, so only complete
        // frames are counted; for "00000002ab0000", "ab" is taken and the four trailing bytes wait
        // for the rest of a header.
        waitUntil([&] {
            stream += plugin.readAll();
            payloads.clear();
            int pos = 0;
            while (stream.size() - pos >= 8) {
                const int length = stream.mid(pos, 8).toInt(nullptr, 16);
                if (stream.size() - pos - 8 < length)
                    break;
                payloads << stream.mid(pos + 8, length);
                pos += 8 + length;
            }
            // If the wait runs out, fewer than count payloads come back, and the caller's
            // comparison shows the shortfall.
            return payloads.size() >= count;
        });
        return payloads;
    }

    void writeFromPlugin(const QByteArray& bytes)
    {
        plugin.write(bytes);
        // Hands the bytes to the socket now rather than when the event loop next runs.
        plugin.flush();
    }
};

QByteArray frame(const QByteArray& payload)
{
    // For example, "ab" becomes "00000002ab", and a 300-byte payload gets the header "0000012c".
    return QByteArray::number(payload.size(), 16).rightJustified(8, '0') + payload;
}

QList<QByteArray> payloadsOf(const QSignalSpy& spy, int argument)
{
    QList<QByteArray> payloads;
    for (const QList<QVariant>& call : spy)
        payloads << call.at(argument).toByteArray();
    return payloads;
}

} // namespace

// The plug-in link of one session, and the browser sessions' links with the page messages that
// wait for a starting plug-in.
class TestPluginLink : public QObject
{
    Q_OBJECT

private slots:
    void messagesGoOutFramed()
    {
        LinkPair pair;
        QVERIFY(pair.connect());
        PluginLink link(pair.hostSide);
        const QByteArray payload(300, 'x');
        link.send(payload);
        link.send("{}");
        // Both frames arrive whole and in the order they were sent.
        QCOMPARE(pair.received(2), (QList<QByteArray>{payload, "{}"}));
    }

    void malformedFrameLosesTheLinkAfterTheWholeFrames_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        // "0000zz02" is no hexadecimal length, yet the whole "ab" frame ahead of it must still be
        // delivered.
        QTest::newRow("not hexadecimal") << frame("ab") + "0000zz02ab";
        // A declared length this large is refused at once, without waiting for that many bytes.
        QTest::newRow("longer than any message") << frame("ab") + "7fffffff";
    }

    void malformedFrameLosesTheLinkAfterTheWholeFrames()
    {
        QFETCH(QByteArray, bytes);
        LinkPair pair;
        QVERIFY(pair.connect());
        PluginLink link(pair.hostSide);
        QSignalSpy messages(&link, &PluginLink::messageReceived);
        QSignalSpy lost(&link, &PluginLink::lost);
        pair.writeFromPlugin(bytes);
        QVERIFY(waitUntil([&] { return lost.size() > 0; }));
        QCOMPARE(payloadsOf(messages, 0), QList<QByteArray>{"ab"});
        pair.writeFromPlugin(frame("cd"));
        // Once lost, the link reads nothing more: no further message and no second loss within 200
        // ms.
        QVERIFY(!waitUntil([&] { return messages.size() > 1 || lost.size() > 1; }, 200));
    }

    // A plug-in that reads nothing for a while but goes on answering is busy with a long
    // request, not gone: its link stays, and it gets all that waited once it reads again.
    void pluginThatAnswersButDoesNotReadKeepsItsLink()
    {
        LinkPair pair;
        QVERIFY(pair.connect());
        // Qt reads no more for the plug-in than this while the test does not read.
        pair.plugin.setReadBufferSize(1024);
        PluginLink link(pair.hostSide);
        QSignalSpy lost(&link, &PluginLink::lost);
        QSignalSpy answers(&link, &PluginLink::messageReceived);
        // Far more than the kernel holds, so that most of it waits in the link.
        const QByteArray request(64 * 1024, 'r');
        constexpr int kRequests = 64;
        for (int i = 0; i < kRequests; ++i)
            link.send(request);
        // Precondition of the test: writes must still be waiting, or there is no stall to
        // tolerate.
        QVERIFY(pair.hostSide->bytesToWrite() > 0);

        QTimer answering;
        // About fifteen answers per stall period, so the plug-in is never silent for as long as
        // kWriteStallMs.
        answering.setInterval(kWriteStallMs / 15);
        connect(&answering, &QTimer::timeout, [&] { pair.writeFromPlugin(frame("busy")); });
        answering.start();
        // Twice as long as a plug-in may take nothing.
        QElapsedTimer clock;
        clock.start();
        // Ends early on a loss, otherwise after two stall periods; four periods bound the wait
        // itself.
        QVERIFY(waitUntil([&] { return !lost.isEmpty() || clock.elapsed() > 2 * kWriteStallMs; },
                          4 * kWriteStallMs));
        answering.stop();
        QCOMPARE(lost.size(), 0);
        QVERIFY(answers.size() > 1);
        // Zero lifts the limit, so the plug-in now drains all 64 requests.
        pair.plugin.setReadBufferSize(0);
        QCOMPARE(pair.received(kRequests).size(), kRequests);
        QCOMPARE(lost.size(), 0);
    }

    // A plug-in answers as soon as it connects, before its link reaches the browser thread:
    // nothing it sent may be lost or reordered by the hand-over.
    void handedOverLinkKeepsWhatArrivedBefore()
    {
        LinkPair pair;
        QVERIFY(pair.connect());
        pair.writeFromPlugin(frame("first") + frame("sec"));
        // The bytes already sit in hostSide's buffer before any PluginLink exists, which is the
        // case under test.
        QVERIFY(waitUntil([&] { return pair.hostSide->bytesAvailable() > 0; }));
        auto* link = new PluginLink(pair.hostSide);

        QThread browserThread;
        browserThread.start();
        QObject receiver;
        receiver.moveToThread(&browserThread);
        QList<QByteArray> messages;
        QList<QString> losses;
        bool allOnBrowserThread = true;
        QMutex mutex;
        connect(link, &PluginLink::messageReceived, &receiver, [&](const QByteArray& payload) {
            QMutexLocker lock(&mutex);
            allOnBrowserThread &= QThread::currentThread() == &browserThread;
            messages << payload;
        });
        connect(link, &PluginLink::lost, &receiver, [&](const QString& reason) {
            QMutexLocker lock(&mutex);
            losses << reason;
        });
        link->moveToThread(&browserThread);
        // Run on the browser thread after the move, because no readyRead will ever announce bytes
        // that arrived earlier.
        QMetaObject::invokeMethod(link, [link] { link->readPending(); });
        // Delivered with nothing more coming from the plug-in.
        QVERIFY(waitUntil([&] {
            QMutexLocker lock(&mutex);
            return messages.size() == 2;
        }));
        // A header split across writes, "0000" and then "0006", must be joined into one length of
        // 6 for "fourth".
        pair.writeFromPlugin(frame("third") + "0000");
        pair.writeFromPlugin("0006fourth");
        // Sent through the link's own thread, since the link now lives there.
        QMetaObject::invokeMethod(link, [link] { link->send("answer"); });
        QCOMPARE(pair.received(1), QList<QByteArray>{"answer"});

        pair.plugin.disconnectFromServer();
        QVERIFY(waitUntil([&] {
            QMutexLocker lock(&mutex);
            return !losses.isEmpty();
        }));
        // Deleted on its own thread while that thread still runs its event loop.
        QMetaObject::invokeMethod(link, &QObject::deleteLater);
        browserThread.quit();
        browserThread.wait();
        QCOMPARE(messages, (QList<QByteArray>{"first", "sec", "third", "fourth"}));
        QVERIFY(allOnBrowserThread);
        QCOMPARE(losses, QList<QString>{"plug-in has ended"});
    }

    void pageMessagesWaitInOrderForTheLink()
    {
        LinkPair pair;
        QVERIFY(pair.connect());
        PluginSessions sessions(nullptr);
        QSignalSpy answers(&sessions, &PluginSessions::messageReceived);
        // Messages sent before attach wait in order; session 8 was never opened, so nothing of its
        // message reaches this plug-in.
        sessions.open(7);
        sessions.send(7, "one");
        sessions.send(7, "two");
        sessions.send(8, "not a session of this server");
        pair.writeFromPlugin(frame("early answer"));
        QVERIFY(waitUntil([&] { return pair.hostSide->bytesAvailable() > 0; }));
        // Attaching sends the waiting "one" and "two" ahead of "three", and reports the answer
        // that was already buffered under session 7.
        sessions.attach(7, new PluginLink(pair.hostSide));
        sessions.send(7, "three");
        QCOMPARE(pair.received(3), (QList<QByteArray>{"one", "two", "three"}));
        QCOMPARE(answers.size(), 1);
        QCOMPARE(answers.at(0).at(0).toInt(), 7);
        QCOMPARE(answers.at(0).at(1).toByteArray(), QByteArray("early answer"));
    }

    void linkOfAnEndedSessionIsClosed_data()
    {
        QTest::addColumn<bool>("overflowed");
        QTest::newRow("page closed") << false;
        QTest::newRow("too much waited for the plug-in") << true;
    }

    void linkOfAnEndedSessionIsClosed()
    {
        QFETCH(bool, overflowed);
        LinkPair pair;
        QVERIFY(pair.connect());
        PluginSessions sessions(nullptr);
        QSignalSpy lost(&sessions, &PluginSessions::lost);
        sessions.open(3);
        if (overflowed) {
            // Shared bytes: the count is what matters, not the memory.
            const QByteArray megabyte(1 << 20, 'm');
            // Sixty-five sends of one megabyte each; by the last of them the waiting bytes are too
            // many, and lost is raised once, for session 3.
            for (int i = 0; i <= 64; ++i)
                sessions.send(3, megabyte);
            QCOMPARE(lost.size(), 1);
            QCOMPARE(lost.at(0).at(0).toInt(), 3);
        } else {
            sessions.close(3);
            // A page closing its session raises no loss.
            QCOMPARE(lost.size(), 0);
        }
        // Either way, a link that arrives for an ended session is closed, and none of the waiting
        // messages reaches the plug-in.
        sessions.attach(3, new PluginLink(pair.hostSide));
        QVERIFY(waitUntil([&] { return pair.plugin.state() == QLocalSocket::UnconnectedState; }));
        QCOMPARE(pair.plugin.readAll(), QByteArray());
    }
};

QTEST_GUILESS_MAIN(TestPluginLink)
#include "tst_pluginlink.moc"
