/*
 * Checks the pipe framing: encodePipeFrame puts the payload's byte count as eight lowercase hex
 * digits before the payload, and PipeFrameReader::feed rebuilds the payloads from a stream cut
 * anywhere, returning a status that stays an error once a header is bad.
 */
#include <QtTest>

#include "common/PipeFrame.h"

class TestPipeFrame : public QObject
{
    Q_OBJECT

private slots:
    void encode_data()
    {
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<QByteArray>("header");
        QTest::newRow("empty") << QByteArray() << QByteArray("00000000");
        // 300 is 0x12c; the count is in bytes, so "Grüße", with two 2-byte letters, gives 7.
        QTest::newRow("300 bytes") << QByteArray(300, 'a') << QByteArray("0000012c");
        QTest::newRow("utf-8 counts bytes")
            << QString::fromUtf8("Grüße").toUtf8() << QByteArray("00000007");
    }

    void encode()
    {
        QFETCH(QByteArray, payload);
        QFETCH(QByteArray, header);
        const QByteArray frame = encodePipeFrame(payload);
        QCOMPARE(frame.left(8), header);
        QCOMPARE(frame.mid(8), payload);
    }

    void encodeRefusesOverlongPayload()
    {
        // One byte over the maximum gives an empty frame, while the maximum itself is framed with
        // its 8-byte header.
        QVERIFY(encodePipeFrame(QByteArray(kPipeFrameMaxPayload + 1, 'x')).isEmpty());
        QCOMPARE(encodePipeFrame(QByteArray(kPipeFrameMaxPayload, 'x')).size(),
                 kPipeFrameMaxPayload + 8);
    }

    void splitAndMergedReads_data()
    {
        QTest::addColumn<QList<int>>("cuts"); // byte offsets at which the stream is split
        QTest::newRow("one read") << QList<int>{};
        QTest::newRow("inside first header") << QList<int>{3};
        // 8 delivers exactly the first header, and 10 two bytes of its payload.
        QTest::newRow("header, payload, rest") << QList<int>{8, 10};
        QTest::newRow("byte by byte") << [] {
            QList<int> all;
            for (int i = 1; i < 60; ++i)
                all << i;
            return all;
        }();
    }

    void splitAndMergedReads()
    {
        QFETCH(QList<int>, cuts);
        // Frames of 15, 8, 18 and 9 bytes make a 50-byte stream, and the empty payload must come
        // out as an empty entry.
        const QList<QByteArray> sent{"{\"a\":1}", "", QString::fromUtf8("{\"t\":\"ö\"}").toUtf8(),
                                     "x"};
        QByteArray stream;
        for (const QByteArray& payload : sent)
            stream += encodePipeFrame(payload);

        PipeFrameReader reader;
        QList<QByteArray> received;
        int from = 0;
        for (int cut : cuts + QList<int>{stream.size()}) {
            // Byte-by-byte cuts run to 59, so cut 51 ends the loop after cut 50 has already fed
            // the last byte.
            if (cut > stream.size())
                break;
            QCOMPARE(reader.feed(stream.mid(from, cut - from), received),
                     PipeFrameReader::Status::Ok);
            from = cut;
        }
        QCOMPARE(received, sent);
        QCOMPARE(reader.pendingBytes(), 0);
    }

    void badHeaders_data()
    {
        QTest::addColumn<QByteArray>("stream");
        QTest::addColumn<int>("status");
        QTest::newRow("letters") << QByteArray("zzzzzzzz{}")
                                 << int(PipeFrameReader::Status::BadHeader);
        // Upper-case A would be a length of 10 with its 10 bytes present, so only the case is
        // refused.
        QTest::newRow("upper case")
            << QByteArray("0000000A0123456789") << int(PipeFrameReader::Status::BadHeader);
        QTest::newRow("sign") << QByteArray("-0000002{}")
                              << int(PipeFrameReader::Status::BadHeader);
        QTest::newRow("space") << QByteArray(" 0000002{}")
                               << int(PipeFrameReader::Status::BadHeader);
        // ffffffff is refused as too long from the header alone, before any payload.
        QTest::newRow("too long") << QByteArray("ffffffff")
                                  << int(PipeFrameReader::Status::TooLong);
    }

    void badHeaders()
    {
        QFETCH(QByteArray, stream);
        QFETCH(int, status);
        PipeFrameReader reader;
        QList<QByteArray> received;
        QCOMPARE(int(reader.feed(encodePipeFrame("ok") + stream, received)), status);
        QCOMPARE(received, QList<QByteArray>{"ok"});
        // A broken stream stays broken: nothing after it is trusted.
        QCOMPARE(int(reader.feed(encodePipeFrame("later"), received)), status);
        QCOMPARE(received.size(), 1);
    }

    void largePayloadInChunks()
    {
        const QByteArray payload(5 * 1024 * 1024, 'p');
        const QByteArray stream = encodePipeFrame(payload);
        PipeFrameReader reader;
        QList<QByteArray> received;
        // The 5 MiB payload plus its 8-byte header arrive in 81 chunks of at most 64 KiB, the last
        // of them 8 bytes long.
        for (int at = 0; at < stream.size(); at += 65536)
            QCOMPARE(reader.feed(stream.mid(at, 65536), received), PipeFrameReader::Status::Ok);
        QCOMPARE(received.size(), 1);
        QCOMPARE(received.first(), payload);
    }
};

QTEST_GUILESS_MAIN(TestPipeFrame)
#include "tst_pipeframe.moc"
