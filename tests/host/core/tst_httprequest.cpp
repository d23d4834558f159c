#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include <QtTest>

#include "HttpRequest.h"

// Reading one request from a non-blocking socket, as the hand-made server does.
class TestHttpRequest : public QObject
{
    Q_OBJECT

private:
    struct Connection {
        int server = -1;
        int client = -1;
        ~Connection()
        {
            ::close(server);
            ::close(client);
        }
    };

    static void open(Connection& connection)
    {
        int pair[2];
        QCOMPARE(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
        QCOMPARE(::fcntl(pair[0], F_SETFL, O_NONBLOCK), 0);
        connection.server = pair[0];
        connection.client = pair[1];
    }

    // The client writes the pieces one by one, then ends its side when `closeAfter` is set.
    static HttpRequest::Status readWhileWriting(const QList<QByteArray>& pieces, bool closeAfter,
                                                HttpRequest& request)
    {
        Connection connection;
        open(connection);
        std::thread writer([&] {
            for (const QByteArray& piece : pieces) {
                ::send(connection.client, piece.constData(), size_t(piece.size()), MSG_NOSIGNAL);
                std::this_thread::yield();
            }
            if (closeAfter)
                ::shutdown(connection.client, SHUT_WR);
        });
        const HttpRequest::Status status = HttpRequest::read(connection.server, request);
        ::shutdown(connection.server, SHUT_RDWR); // a writer the reader left behind gives up
        writer.join();
        return status;
    }

private slots:
    void bodiesAreReadToTheirLength_data()
    {
        QTest::addColumn<QList<QByteArray>>("pieces");
        const QByteArray head = "POST /Cmd-WebLocalCtrl HTTP/1.1\r\nHost: x\r\n"
                                "Content-Length: 15\r\n\r\n";
        const QByteArray body = "{\"MainType\":99}";
        QTest::newRow("one piece") << QList<QByteArray>{head + body};
        QTest::newRow("head split") << QList<QByteArray>{head.left(10), head.mid(10), body};
        QTest::newRow("body split")
            << QList<QByteArray>{head + body.left(3), body.mid(3, 4), body.mid(7)};
        QTest::newRow("blank line split")
            << QList<QByteArray>{head.left(head.size() - 2), "\r\n" + body};
        QTest::newRow("byte by byte") << [&] {
            QList<QByteArray> bytes;
            for (char c : head + body)
                bytes << QByteArray(1, c);
            return bytes;
        }();
    }

    void bodiesAreReadToTheirLength()
    {
        QFETCH(QList<QByteArray>, pieces);
        HttpRequest request;
        QCOMPARE(int(readWhileWriting(pieces, false, request)), int(HttpRequest::Status::Complete));
        QCOMPARE(request.method, QByteArray("POST"));
        QCOMPARE(request.target, QByteArray("/Cmd-WebLocalCtrl"));
        QCOMPARE(request.header("content-length"), QByteArray("15"));
        QCOMPARE(request.body(), QByteArray("{\"MainType\":99}"));
    }

    void requestWithoutLengthEndsAtItsHead()
    {
        HttpRequest request;
        // Nothing after the blank line is waited for.
        QCOMPARE(
            int(readWhileWriting({"GET /index.html?x=1 HTTP/1.1\nHost: y\n\n"}, false, request)),
            int(HttpRequest::Status::Complete));
        QCOMPARE(request.target, QByteArray("/index.html?x=1"));
        QCOMPARE(request.header("host"), QByteArray("y"));
        QVERIFY(request.body().isEmpty());
    }

    void peerStoppingEarlyGivesWhatCame()
    {
        HttpRequest request;
        QCOMPARE(int(readWhileWriting({"GET /Cmd-WebLocalCtrl HTTP/1.1\r\n"}, true, request)),
                 int(HttpRequest::Status::Incomplete));
        QCOMPARE(request.headLength, -1);
        QVERIFY(request.head().startsWith("GET /Cmd"));
        QCOMPARE(int(readWhileWriting({}, true, request)), int(HttpRequest::Status::Nothing));
    }

    void oversizedRequestsAreRefused_data()
    {
        QTest::addColumn<QList<QByteArray>>("pieces");
        QTest::addColumn<int>("status");
        const int limit = HttpRequest::kMaxBytes;
        QTest::newRow("announced body")
            << QList<QByteArray>{QByteArray("POST / HTTP/1.1\r\nContent-Length: ") +
                                 QByteArray::number(limit) + "\r\n\r\n"}
            << int(HttpRequest::Status::TooLarge);
        QTest::newRow("endless head")
            << QList<QByteArray>{"GET / HTTP/1.1\r\nX: " + QByteArray(limit, 'a')}
            << int(HttpRequest::Status::TooLarge);
        QTest::newRow("length not a number")
            << QList<QByteArray>{"POST / HTTP/1.1\r\nContent-Length: -5\r\n\r\n"}
            << int(HttpRequest::Status::BadLength);
        QTest::newRow("length with junk")
            << QList<QByteArray>{"POST / HTTP/1.1\r\nContent-Length: 5x\r\n\r\n"}
            << int(HttpRequest::Status::BadLength);
    }

    void oversizedRequestsAreRefused()
    {
        QFETCH(QList<QByteArray>, pieces);
        QFETCH(int, status);
        HttpRequest request;
        QCOMPARE(int(readWhileWriting(pieces, true, request)), status);
    }

    void largestRequestIsTaken()
    {
        const QByteArray head = "POST / HTTP/1.1\r\nContent-Length: ";
        QByteArray request = head;
        const int bodyLength = HttpRequest::kMaxBytes - head.size() - 10;
        request += QByteArray::number(bodyLength) + "\r\n\r\n";
        request += QByteArray(HttpRequest::kMaxBytes - request.size(), 'b');
        QCOMPARE(request.size(), HttpRequest::kMaxBytes);
        HttpRequest read;
        QCOMPARE(int(readWhileWriting({request}, false, read)), int(HttpRequest::Status::Complete));
        QCOMPARE(read.data.size(), HttpRequest::kMaxBytes);
    }
};

QTEST_GUILESS_MAIN(TestHttpRequest)
#include "tst_httprequest.moc"
