/*
 * Exercises HttpRequestReader, which takes a request in pieces no larger than room() and leaves
 * Reading for Complete or for Refused with an HTTP status. After end() it can also settle as
 * Incomplete or Nothing. readPieces plays the part of a socket reader: it feeds each piece in
 * slices of room() and stops at the first status other than Reading, dropping whatever is left.
 * The tests cover heads and bodies split at any point, bare LF line ends, the kMaxLine and
 * kMaxBytes limits, duplicate headers and malformed lengths.
 */
#include <QtTest>

#include "host/core/HttpRequest.h"

// Judging one request from its bytes as they arrive, as the hand-made server reads it.
class TestHttpRequest : public QObject
{
    Q_OBJECT

private:
    using Status = HttpRequestReader::Status;

    // Feeds the pieces as separate reads, each no larger than the reader asks for; with
    // `peerEnds` the peer stops sending afterwards.
    static HttpRequestReader readPieces(const QList<QByteArray>& pieces, bool peerEnds)
    {
        HttpRequestReader reader;
        // Taken by value so the piece can be trimmed as it is fed.
        for (QByteArray piece : pieces) {
            while (!piece.isEmpty() && reader.status() == Status::Reading) {
                // Never more than the reader asks for, so bytes after the request stay unread; the
                // loop relies on room() being positive while Reading.
                const int taken = qMin(piece.size(), reader.room());
                reader.take(piece.left(taken));
                piece.remove(0, taken);
            }
        }
        if (peerEnds)
            reader.end();
        return reader;
    }

    static QByteArray post(const QByteArray& headers, const QByteArray& body)
    {
        // Each header line passed in must end in CRLF; the added CRLF is the blank line before the
        // body.
        return "POST /Cmd-WebLocalCtrl HTTP/1.1\r\nHost: x\r\n" + headers + "\r\n" + body;
    }

private slots:
    void bodiesAreReadToTheirLength_data()
    {
        QTest::addColumn<QList<QByteArray>>("pieces");
        const QByteArray head = "POST /Cmd-WebLocalCtrl HTTP/1.1\r\nHost: x\r\n"
                                "Content-Length: 15\r\n\r\n";
        const QByteArray body = "{\"MainType\":99}";
        // The same 15-byte body request is cut at different points, including inside the blank
        // line and byte by byte.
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
        // The start of a second request after the body must not be taken; room() stops the feed at
        // the end of the body.
        QTest::newRow("more after the request") << QList<QByteArray>{head + body + "GET / HTTP"};
    }

    void bodiesAreReadToTheirLength()
    {
        QFETCH(QList<QByteArray>, pieces);
        const HttpRequestReader reader = readPieces(pieces, false);
        QCOMPARE(int(reader.status()), int(Status::Complete));
        const HttpRequest& request = reader.request();
        QCOMPARE(request.method, QByteArray("POST"));
        QCOMPARE(request.target, QByteArray("/Cmd-WebLocalCtrl"));
        // Header lookup uses the lowercase name while the request wrote "Content-Length", so names
        // match regardless of case.
        QCOMPARE(request.header("content-length"), QByteArray("15"));
        QCOMPARE(request.body(), QByteArray("{\"MainType\":99}"));
    }

    void requestWithoutLengthEndsAtItsHead()
    {
        // Nothing after the blank line is waited for.
        const HttpRequestReader reader =
            readPieces({"GET /index.html?x=1 HTTP/1.1\nHost: y\n\n"}, false);
        QCOMPARE(int(reader.status()), int(Status::Complete));
        QCOMPARE(reader.request().target, QByteArray("/index.html?x=1"));
        QCOMPARE(reader.request().header("host"), QByteArray("y"));
        QVERIFY(reader.request().body().isEmpty());
    }

    void peerStoppingInTheHeadGivesWhatCame()
    {
        const HttpRequestReader reader = readPieces({"GET /Cmd-WebLocalCtrl HTTP/1.1\r\n"}, true);
        QCOMPARE(int(reader.status()), int(Status::Incomplete));
        // No blank line arrived, so headLength stays -1 while head() still holds the bytes that
        // came.
        QCOMPARE(reader.request().headLength, -1);
        QVERIFY(reader.request().head().startsWith("GET /Cmd"));
        // A peer that ends before sending any byte gives Nothing, not Incomplete.
        QCOMPARE(int(readPieces({}, true).status()), int(Status::Nothing));
    }

    void refusals_data()
    {
        QTest::addColumn<QList<QByteArray>>("pieces");
        QTest::addColumn<bool>("peerEnds");
        QTest::addColumn<int>("status");
        const int limit = HttpRequestReader::kMaxBytes;
        const QByteArray longLine(HttpRequestReader::kMaxLine + 1, 'a');
        // A body of kMaxBytes alone already exceeds the limit once the head is added, so the
        // announced length is refused with 413 before any body arrives.
        QTest::newRow("announced body too large")
            << QList<QByteArray>{post("Content-Length: " + QByteArray::number(limit) + "\r\n", "")}
            << false << 413;
        QTest::newRow("length not a number")
            << QList<QByteArray>{post("Content-Length: -5\r\n", "")} << false << 400;
        QTest::newRow("length with junk")
            << QList<QByteArray>{post("Content-Length: 5x\r\n", "")} << false << 400;
        // Two Content-Length headers are refused even when they agree.
        QTest::newRow("two lengths")
            << QList<QByteArray>{post("Content-Length: 2\r\nContent-Length: 2\r\n", "{}")} << false
            << 400;
        // Two Origin headers differing only in case still count as a duplicate.
        QTest::newRow("two origins")
            << QList<QByteArray>{post("Origin: http://127.0.0.1\r\nORIGIN: http://evil\r\n", "")}
            << false << 400;
        // A body cut short when the peer ends is refused with 400 rather than reported Incomplete.
        QTest::newRow("body shorter than announced")
            << QList<QByteArray>{post("Content-Length: 15\r\n", "{\"MainType\"")} << true << 400;
        // No line end is sent, so the refusal must come from the length alone: 414 for the request
        // line and 431 for a header line.
        QTest::newRow("request line too long, before its end")
            << QList<QByteArray>{"GET /" + longLine} << false << 414;
        QTest::newRow("header line too long, before its end")
            << QList<QByteArray>{"GET / HTTP/1.1\r\nX-Long: " + longLine} << false << 431;
        // The loop adds limit/900 + 1 header lines of at least 997 bytes each, so the head passes
        // kMaxBytes as a whole.
        QTest::newRow("head too long") << [&] {
            QList<QByteArray> pieces{"GET / HTTP/1.1\r\n"};
            for (int i = 0; i * 900 <= limit; ++i)
                pieces << "X-" + QByteArray::number(i) + ": " + QByteArray(990, 'h') + "\r\n";
            return pieces;
        }() << false << 431;
    }

    void refusals()
    {
        QFETCH(QList<QByteArray>, pieces);
        QFETCH(bool, peerEnds);
        QFETCH(int, status);
        const HttpRequestReader reader = readPieces(pieces, peerEnds);
        QCOMPARE(int(reader.status()), int(Status::Refused));
        QCOMPARE(reader.refusal(), status);
    }

    void linesAtTheLimitAreRead()
    {
        const QByteArray line(HttpRequestReader::kMaxLine, 'a');
        // "GET /" (5) plus kMaxLine - 14 bytes plus " HTTP/1.1" (9) is exactly kMaxLine, not
        // counting the line end.
        const QByteArray requestLine = "GET /" + line.mid(14) + " HTTP/1.1";
        QCOMPARE(requestLine.size(), HttpRequestReader::kMaxLine);
        const HttpRequestReader reader =
            readPieces({requestLine + "\r", "\nX-Long: " + line.mid(8) + "\r\n\r\n"}, false);
        QCOMPARE(int(reader.status()), int(Status::Complete));
        QCOMPARE(reader.request().header("x-long"), line.mid(8));
    }

    void oneOfEachHeaderIsFine()
    {
        const HttpRequestReader reader = readPieces(
            {post("Origin: http://127.0.0.1\r\nAccept: a\r\naccept: b\r\nContent-Length: 2\r\n",
                  "{}")},
            false);
        QCOMPARE(int(reader.status()), int(Status::Complete));
        QCOMPARE(reader.request().header("origin"), QByteArray("http://127.0.0.1"));
    }

    void largestRequestIsTaken()
    {
        const QByteArray head = "POST / HTTP/1.1\r\nContent-Length: ";
        QByteArray request = head;
        // The 10 covers a six-digit length and the four bytes of the two CRLFs. The fill below
        // pads to exactly kMaxBytes, so the announced length matches the body only when it has six
        // digits.
        const int bodyLength = HttpRequestReader::kMaxBytes - head.size() - 10;
        request += QByteArray::number(bodyLength) + "\r\n\r\n";
        request += QByteArray(HttpRequestReader::kMaxBytes - request.size(), 'b');
        QCOMPARE(request.size(), HttpRequestReader::kMaxBytes);
        const HttpRequestReader reader = readPieces({request}, false);
        QCOMPARE(int(reader.status()), int(Status::Complete));
        QCOMPARE(reader.request().data.size(), HttpRequestReader::kMaxBytes);
    }

    void readsNeverReachPastTheBody()
    {
        HttpRequestReader reader;
        reader.take(post("Content-Length: 5\r\n", "ab"));
        // room() is the body still owed: 5 announced minus 2 received leaves 3, and 0 once the
        // request is complete.
        QCOMPARE(reader.room(), 3);
        reader.take("cde");
        QCOMPARE(int(reader.status()), int(Status::Complete));
        QCOMPARE(reader.room(), 0);
    }
};

QTEST_GUILESS_MAIN(TestHttpRequest)
#include "tst_httprequest.moc"
