#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>
#include <vector>

#include <QtTest>

#include "common/PipeFrame.h"
#include "plugin/core/LinkWriter.h"

namespace {

// A connected pair: the writer's end non-blocking as a local socket's is, the test's end
// blocking.
struct SocketPair {
    SocketPair()
    {
        ok = ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0 &&
             ::fcntl(fds[0], F_SETFL, O_NONBLOCK) == 0;
    }
    ~SocketPair()
    {
        closeEnd(0);
        closeEnd(1);
    }
    void closeEnd(int end)
    {
        if (fds[end] >= 0)
            ::close(fds[end]);
        fds[end] = -1;
    }
    int fds[2] = {-1, -1};
    bool ok = false;
};

// The writer on a thread of its own, as the link's; deleted there when the thread ends.
struct WriterOnItsThread {
    explicit WriterOnItsThread(int descriptor) : writer(new LinkWriter(descriptor))
    {
        writer->moveToThread(&thread);
        QObject::connect(&thread, &QThread::finished, writer, &QObject::deleteLater);
        thread.start();
    }
    ~WriterOnItsThread()
    {
        thread.quit();
        thread.wait();
    }
    QThread thread;
    LinkWriter* writer;
};

QByteArray payloadOf(int sender, int n, int bytes)
{
    QByteArray payload = QByteArray::number(sender) + ' ' + QByteArray::number(n) + ' ';
    return payload.leftJustified(bytes, 'x');
}

void sendFrames(LinkWriter* writer, int sender, int frames, int bytes)
{
    for (int n = 0; n < frames; ++n) {
        const QByteArray payload = payloadOf(sender, n, bytes);
        writer->write(pipeFrameHeader(payload.size()), payload);
    }
}

// Reads until `count` payloads came, the peer closed or nothing came for 10 s.
QList<QByteArray> readPayloads(int fd, int count)
{
    PipeFrameReader reader;
    QList<QByteArray> payloads;
    QByteArray chunk(1 << 16, Qt::Uninitialized);
    while (payloads.size() < count) {
        pollfd readable = {fd, POLLIN, 0};
        if (::poll(&readable, 1, 10000) <= 0)
            break;
        const ssize_t n = ::read(fd, chunk.data(), size_t(chunk.size()));
        if (n <= 0 || reader.feed(chunk.left(int(n)), payloads) != PipeFrameReader::Status::Ok)
            break;
    }
    return payloads;
}

} // namespace

class TestLinkWriter : public QObject
{
    Q_OBJECT

private slots:
    // Frames longer than the socket takes at once, and a reader that starts only when every
    // frame was handed over, make frames wait; none may be cut, lost or reordered.
    void framesOfSeveralThreadsArriveWholeAndInOrder_data()
    {
        QTest::addColumn<int>("payloadBytes");
        QTest::addColumn<int>("framesPerSender");
        QTest::addColumn<bool>("readerStartsLate");
        QTest::newRow("short frames") << 60 << 2000 << false;
        QTest::newRow("short frames, reader late") << 60 << 2000 << true;
        QTest::newRow("frames longer than the socket") << 700 * 1024 << 6 << false;
        QTest::newRow("long frames, reader late") << 700 * 1024 << 6 << true;
    }

    void framesOfSeveralThreadsArriveWholeAndInOrder()
    {
        QFETCH(int, payloadBytes);
        QFETCH(int, framesPerSender);
        QFETCH(bool, readerStartsLate);
        constexpr int kSenders = 4;
        SocketPair pair;
        QVERIFY(pair.ok);
        WriterOnItsThread link(pair.fds[0]);
        pair.closeEnd(0); // the writer keeps a descriptor of its own

        std::vector<std::thread> senders;
        for (int sender = 0; sender < kSenders; ++sender)
            senders.emplace_back(sendFrames, link.writer, sender, framesPerSender, payloadBytes);
        if (readerStartsLate) {
            for (std::thread& thread : senders)
                thread.join();
        }
        const QList<QByteArray> payloads = readPayloads(pair.fds[1], kSenders * framesPerSender);
        for (std::thread& thread : senders) {
            if (thread.joinable())
                thread.join();
        }

        QCOMPARE(payloads.size(), kSenders * framesPerSender);
        std::vector<int> next(kSenders, 0);
        for (const QByteArray& payload : payloads) {
            const int sender = payload.left(payload.indexOf(' ')).toInt();
            QVERIFY(sender >= 0 && sender < kSenders);
            QCOMPARE(payload, payloadOf(sender, next[sender]++, payloadBytes));
        }
    }

    // A host that has gone neither ends the process (no SIGPIPE) nor keeps a frame waiting.
    void framesToAPeerThatHasGoneAreDropped()
    {
        SocketPair pair;
        QVERIFY(pair.ok);
        WriterOnItsThread link(pair.fds[0]);
        pair.closeEnd(0);
        sendFrames(link.writer, 0, 1, 700 * 1024); // part of it waits
        pair.closeEnd(1);
        sendFrames(link.writer, 0, 3, 700 * 1024);
        // The waiting bytes meet the closed peer on the link's thread; the writer stays usable.
        QMetaObject::invokeMethod(
            link.writer, [] {}, Qt::BlockingQueuedConnection);
        sendFrames(link.writer, 1, 1, 60);
    }

    // Once the link is closed, nothing more reaches the socket.
    void nothingIsWrittenAfterClose()
    {
        SocketPair pair;
        QVERIFY(pair.ok);
        WriterOnItsThread link(pair.fds[0]);
        sendFrames(link.writer, 0, 1, 60);
        QMetaObject::invokeMethod(
            link.writer, [&] { link.writer->close(); }, Qt::BlockingQueuedConnection);
        sendFrames(link.writer, 1, 1, 60);
        pair.closeEnd(0);
        // The first frame, then the end of the stream: the writer's descriptor was closed too.
        const QList<QByteArray> payloads = readPayloads(pair.fds[1], 2);
        QCOMPARE(payloads, QList<QByteArray>{payloadOf(0, 0, 60)});
    }
};

QTEST_GUILESS_MAIN(TestLinkWriter)
#include "tst_link_writer.moc"
