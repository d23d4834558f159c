/*
 * Checks how WebSocketFrame reads client frames and writes server frames. takeFrame reads one
 * frame from a buffer, starting at a position it moves past the frame only when it answers
 * Complete, and otherwise reports NeedMore, TooLong or Unmasked. The frames it reads come from the
 * test kit's RawWebSocket::frame, and takeFrame accepts them as masked. encode, closePayload and
 * acceptKey each build bytes that the tests compare with fixed expected values.
 */
#include <QtTest>

#include "GeneralTestKit.h"
#include "host/core/WebSocketFrame.h"

// Frames as the hand-made server takes them from a receive buffer and writes them back.
class TestWebSocketFrame : public QObject
{
    Q_OBJECT

private slots:
    void takesMaskedFramesOfEveryLengthForm_data()
    {
        QTest::addColumn<int>("length");
        // The lengths straddle each length form: 125 is the longest short form, 126 and 65535 fall
        // in the 16-bit form, and 65536 and 70000 need the 64-bit form.
        for (int length : {0, 1, 125, 126, 65535, 65536, 70000})
            QTest::addRow("%d bytes", length) << length;
    }

    void takesMaskedFramesOfEveryLengthForm()
    {
        QFETCH(int, length);
        QByteArray payload(length, Qt::Uninitialized);
        for (int i = 0; i < length; ++i)
            payload[i] = char(i * 7);
        const QByteArray bytes = RawWebSocket::frame(WebSocketFrame::Text, payload);

        // Every prefix, down to a lone first byte, waits for the rest and leaves it in place.
        for (int cut : {0, 1, 2, 3, 9, bytes.size() - 1}) {
            // Cuts at or past the frame's end are dropped, such as 9 for an empty payload whose
            // whole frame is shorter. Such a cut would be the complete frame rather than a prefix.
            if (cut < 0 || cut >= bytes.size())
                continue;
            const QByteArray partial = bytes.left(cut);
            int position = 0;
            WebSocketFrame::Frame frame;
            // The limit of 1 << 20 (1048576) is above every test length, so only completeness
            // decides the result here.
            QCOMPARE(WebSocketFrame::takeFrame(partial, position, 1 << 20, frame),
                     WebSocketFrame::Take::NeedMore);
            QCOMPARE(position, 0);
        }

        const QByteArray buffer = "before" + bytes + "next";
        // Six is the length of "before", so this checks that takeFrame starts at the given
        // position rather than at 0.
        int position = 6;
        WebSocketFrame::Frame frame;
        QCOMPARE(WebSocketFrame::takeFrame(buffer, position, 1 << 20, frame),
                 WebSocketFrame::Take::Complete);
        QVERIFY(frame.fin);
        QCOMPARE(frame.reserved, 0);
        QCOMPARE(frame.opcode, int(WebSocketFrame::Text));
        QCOMPARE(frame.payload, payload);
        // Only "next" may be left after the position, so the frame must end exactly where the
        // following data begins.
        QCOMPARE(buffer.mid(position), QByteArray("next"));
    }

    void twoFramesInOneBufferComeOutInOrder()
    {
        // The empty Ping checks a frame with no payload between two others, and the last frame is
        // built with fin false.
        const QByteArray buffer = RawWebSocket::frame(WebSocketFrame::Text, "first") +
                                  RawWebSocket::frame(WebSocketFrame::Ping, "") +
                                  RawWebSocket::frame(WebSocketFrame::Text, "second", false);
        int position = 0;
        WebSocketFrame::Frame frame;
        QCOMPARE(WebSocketFrame::takeFrame(buffer, position, 100, frame),
                 WebSocketFrame::Take::Complete);
        QCOMPARE(frame.payload, QByteArray("first"));
        QCOMPARE(WebSocketFrame::takeFrame(buffer, position, 100, frame),
                 WebSocketFrame::Take::Complete);
        QCOMPARE(frame.opcode, int(WebSocketFrame::Ping));
        QCOMPARE(WebSocketFrame::takeFrame(buffer, position, 100, frame),
                 WebSocketFrame::Take::Complete);
        QCOMPARE(frame.payload, QByteArray("second"));
        QVERIFY(!frame.fin);
        // After three Complete answers the position has used up the whole buffer, with no bytes
        // skipped or left over.
        QCOMPARE(position, buffer.size());
    }

    void overLongFramesAreRefusedFromTheirHeader_data()
    {
        QTest::addColumn<QByteArray>("header");
        QTest::newRow("16-bit length") << QByteArray::fromHex("81fe0100");
        QTest::newRow("64-bit length") << QByteArray::fromHex("81ff0000010000000000");
        QTest::newRow("top bit of 64-bit length") << QByteArray::fromHex("81ff8000000000000005");
    }

    void overLongFramesAreRefusedFromTheirHeader()
    {
        QFETCH(QByteArray, header);
        int position = 0;
        WebSocketFrame::Frame frame;
        // With a limit of 255, each header asks for more than the limit allows. The buffer holds
        // no mask or payload, yet the answer is TooLong, not NeedMore: the length is judged from
        // the header before the rest is awaited.
        QCOMPARE(WebSocketFrame::takeFrame(header, position, 255, frame),
                 WebSocketFrame::Take::TooLong);
    }

    void unmaskedFramesAreRefused_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("whole frame") << QByteArray::fromHex("8103") + "abc";
        QTest::newRow("header alone") << QByteArray::fromHex("817e");
        QTest::newRow("close") << QByteArray::fromHex("880203e8");
    }

    // A page always masks; a frame without a mask does not come from one.
    void unmaskedFramesAreRefused()
    {
        QFETCH(QByteArray, bytes);
        int position = 0;
        WebSocketFrame::Frame frame;
        // Even a bare header is refused as Unmasked, so the mask bit is checked before takeFrame
        // waits for the rest of the frame.
        QCOMPARE(WebSocketFrame::takeFrame(bytes, position, 100, frame),
                 WebSocketFrame::Take::Unmasked);
        // The refused bytes are not consumed; the position stays at 0.
        QCOMPARE(position, 0);
    }

    void closePayloadCarriesCodeAndShortReason()
    {
        // The code goes out as two big-endian bytes before the reason: 1011 = 3 * 256 + 243, which
        // is 0x03 0xf3.
        QCOMPARE(WebSocketFrame::closePayload(1011, "plug-in has ended"),
                 QByteArray::fromHex("03f3") + "plug-in has ended");
        // A 200-byte reason is cut so that the two code bytes and 123 reason bytes make 125 in
        // all.
        QCOMPARE(WebSocketFrame::closePayload(1000, QByteArray(200, 'r')).size(), 125);
    }

    void reservedBitsAreReported()
    {
        // The reserved bit is ORed into the opcode value. takeFrame still answers Complete and
        // leaves rejecting the frame to its caller.
        const QByteArray buffer = RawWebSocket::frame(WebSocketFrame::Text | 0x40, "x");
        int position = 0;
        WebSocketFrame::Frame frame;
        QCOMPARE(WebSocketFrame::takeFrame(buffer, position, 100, frame),
                 WebSocketFrame::Take::Complete);
        // The reserved bits come out shifted down as a number, so the bit 0x40 reads as 4.
        QCOMPARE(frame.reserved, 4);
    }

    void serverFramesUseTheShortestLengthForm_data()
    {
        QTest::addColumn<int>("length");
        QTest::addColumn<QByteArray>("header");
        QTest::newRow("0") << 0 << QByteArray::fromHex("8100");
        QTest::newRow("125") << 125 << QByteArray::fromHex("817d");
        QTest::newRow("126") << 126 << QByteArray::fromHex("817e007e");
        QTest::newRow("65535") << 65535 << QByteArray::fromHex("817effff");
        QTest::newRow("70000") << 70000 << QByteArray::fromHex("817f0000000000011170");
    }

    void serverFramesUseTheShortestLengthForm()
    {
        QFETCH(int, length);
        QFETCH(QByteArray, header);
        const QByteArray payload(length, 'p');
        const QByteArray frame = WebSocketFrame::encode(WebSocketFrame::Text, payload);
        // Comparing as hex makes a failing header readable in the test log.
        QCOMPARE(frame.left(header.size()).toHex(), header.toHex());
        QCOMPARE(frame.mid(header.size()), payload);
    }

    void acceptKeyOfTheProtocolsSample()
    {
        QCOMPARE(WebSocketFrame::acceptKey("dGhlIHNhbXBsZSBub25jZQ=="),
                 QByteArray("s3pPLMBiTxaQ9kYGzzhZRbK+xOo="));
    }
};

// Runs the tests without a GUI application.
QTEST_GUILESS_MAIN(TestWebSocketFrame)
#include "tst_websocketframe.moc"
