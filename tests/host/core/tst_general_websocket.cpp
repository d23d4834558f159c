#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include "GeneralTestKit.h"
#include "common/PipeFrame.h"
#include "host/core/SessionCipher.h"
#include "tests/support/PageClient.h"

// Web-socket sessions of the hand-made server with a stand-in plug-in, driven by Qt's
// web-socket client and by a client written by hand.
class TestGeneralWebSocket : public QObject
{
    Q_OBJECT

private:
    // The HTTP port of the hand-made server, which also takes web-socket upgrades; the browser
    // endpoint listens on kWebSocketPort instead.
    static constexpr quint16 kPort = HandMadeSentamo::kHttpPort;

    // Text that is not a JSON object gives an empty object, so comparing parsed objects ignores
    // key order and spacing and still fails on garbage.
    static QJsonObject objectOf(const QString& text)
    {
        return QJsonDocument::fromJson(text.toUtf8()).object();
    }

    // Reads the next message as the answer, so nothing else may be pending on the page when this
    // is called.
    static QJsonObject pluginInfo(PageClient& page)
    {
        page.send("{\"MainType\":1001,\"SubType\":0,\"MsgID\":\"info\"}");
        return objectOf(page.next());
    }

    // A missing Pid converts to 0, which processGone and the "> 0" checks treat as failure.
    static qint64 pluginPid(PageClient& page)
    {
        return pluginInfo(page).value("Pid").toVariant().toLongLong();
    }

    // A pid of 0 or less counts as not gone; otherwise it polls until the /proc entry of the
    // process disappears, which ties the check to Linux.
    static bool processGone(qint64 pid)
    {
        return pid > 0 &&
               waitUntil([pid] { return !QFile::exists(QStringLiteral("/proc/%1").arg(pid)); });
    }

    // A request of exactly `size` bytes that the stand-in echoes.
    static QByteArray paddedRequest(int size)
    {
        // The prefix is 43 bytes, and the padding plus the closing two characters make exactly
        // `size` bytes: for 125 that is 43 + 80 + 2, so sizes must be at least 45.
        QByteArray text = "{\"MainType\":4,\"SubType\":1,\"MsgID\":9,\"Pad\":\"";
        text += QByteArray(size - text.size() - 2, 'x');
        return text + "\"}";
    }

    static QByteArray sizedAnswerRequest(int size)
    {
        // The answer is `size` bytes of 'x', as lengthFormsOnTheWire checks.
        return QStringLiteral("{\"MainType\":1000,\"Size\":%1}").arg(size).toUtf8();
    }

    // "MainType" 32 on the command path, sent as a page of `origin`.
    static QJsonObject keyFrom(const QByteArray& origin, const QByteArray& request)
    {
        // Posts the body unchanged with the given Origin header, so the server can tie the command
        // to the page of that origin.
        const HttpReply reply =
            curl({"--data-binary", QString::fromLatin1(request), "-H",
                  "Origin: " + QString::fromLatin1(origin),
                  QStringLiteral("http://127.0.0.1:%1/Cmd-WebLocalCtrl").arg(kPort)});
        // A reply that is not JSON gives an empty object, whose "Ret" then reads as 0.
        return QJsonDocument::fromJson(reply.body).object();
    }

    static QByteArray keyOf(const QJsonObject& answer)
    {
        // The key sits under "key" inside the "key" object; if it is absent the result is empty,
        // which encryptedRoundTrip rejects by its size check.
        return answer.value("key").toObject().value("key").toString().toLatin1();
    }

    // A request encrypted with `key` comes back encrypted with it.
    static bool encryptedRoundTrip(PageClient& page, const QByteArray& key)
    {
        const unsigned char iv[16] = {};
        const QByteArray request = paddedRequest(70);
        QByteArray cipher;
        // 100 is the success result, as for "Ret". A wrong-sized key fails the check before
        // anything is sent.
        if (key.size() != 16 || aesEncrypt(request, cipher, iv, key.constData()) != 100)
            return false;
        page.send(cipher);
        const QString reply = page.next();
        // A plain JSON reply would start with '{', so that start shows the session was not keyed;
        // the decryption must then give back the exact request.
        return !reply.startsWith('{') && decryptWithOpenssl(reply, key) == request;
    }

private slots:
    // The browser endpoint opens first, so the page on kPort gets the second id.
    void sessionStartsItsPluginWithoutSettings()
    {
        HandMadeSentamo sentamo;
        QVERIFY(sentamo.start());
        PageClient browser, page;
        QVERIFY(browser.open(HandMadeSentamo::kWebSocketPort));
        QVERIFY(page.open(kPort));
        const QJsonArray args = pluginInfo(page).value("Args").toArray();
        QCOMPARE(args.size(), 5);
        QCOMPARE(args.at(0).toString(), QStringLiteral("2")); // ids are shared by both servers
        QVERIFY(args.at(1).toString().endsWith("/PluginServer"));
        // The third argument is the plug-in folder under the app folder.
        QCOMPARE(args.at(2).toString(), sentamo.appFolder() + "/x64");
        QCOMPARE(args.at(3).toString(), QString());
        QCOMPARE(args.at(4).toString(), QString());
    }

    void payloadsBothWays()
    {
        HandMadeSentamo sentamo;
        QVERIFY(sentamo.start());
        PageClient page;
        QVERIFY(page.open(kPort));

        // An empty text reaches the plug-in; its empty echo is not sent back.
        page.send(QByteArray());
        // The sizes straddle the web-socket length forms: up to 125 fits the length byte, 126 to
        // 65535 takes a 16-bit extended length, and larger sizes take the 64-bit form.
        for (int size : {125, 126, 65535, 70000}) {
            const QByteArray request = paddedRequest(size);
            page.send(request);
            QCOMPARE(page.next().toUtf8(), request);
        }
        // The answers run from a single byte up to 3 MiB and are checked only by length.
        for (int size : {1, 125, 126, 65535, 70000, 3 * 1024 * 1024}) {
            page.send(sizedAnswerRequest(size));
            QCOMPARE(page.next().size(), size);
        }
        // No message is left over, so the empty echo of the first send produced nothing.
        QCOMPARE(page.pending(), 0);
    }

    // What cannot reach the plug-in is answered here: a message too long for the plug-in link,
    // and on an encrypted session Base64 that does not decrypt.
    void messagesThePluginCannotTakeAreAnswered()
    {
        HandMadeSentamo sentamo;
        QVERIFY(sentamo.start());
        RawWebSocket page;
        QVERIFY(page.open());
        // One byte over the largest payload a pipe frame carries, so the server answers itself
        // with Ret 1016. Msg, SubMsg and MsgID copy MainType, SubType and MsgID from the request,
        // and the longer wait allows for the size.
        page.write(RawWebSocket::frame(1, paddedRequest(kPipeFrameMaxPayload + 1)));
        QCOMPARE(objectOf(QString::fromUtf8(page.next(30000).payload)),
                 objectOf(R"({"Msg":4,"SubMsg":1,"MsgID":9,"Ret":1016})"));

        // The raw page holds the newest session, so the key requested without an origin encrypts
        // it.
        const QJsonObject answer =
            QJsonDocument::fromJson(command("{\"MainType\":32,\"SubType\":0}").body).object();
        const QByteArray key = answer.value("key").toObject().value("key").toString().toLatin1();
        QCOMPARE(key.size(), 16);
        // Base64 text that does not decrypt under the key. The refusal comes back encrypted, and
        // its fields are null because none could be read.
        page.write(RawWebSocket::frame(1, "QUJD"));
        const unsigned char iv[16] = {};
        QByteArray plain;
        QCOMPARE(aesDecrypt(page.next().payload, plain, iv, key.constData()), 100);
        QCOMPARE(objectOf(QString::fromUtf8(plain)),
                 objectOf(R"({"Msg":null,"SubMsg":null,"MsgID":null,"Ret":1016})"));
    }

    // Each row pairs an answer size with the exact frame header the server must put in front of
    // it.
    void lengthFormsOnTheWire_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<QByteArray>("header");
        QTest::newRow("125") << 125 << QByteArray::fromHex("817d");
        QTest::newRow("126") << 126 << QByteArray::fromHex("817e007e");
        QTest::newRow("65535") << 65535 << QByteArray::fromHex("817effff");
        QTest::newRow("70000") << 70000 << QByteArray::fromHex("817f0000000000011170");
    }

    void lengthFormsOnTheWire()
    {
        QFETCH(int, size);
        QFETCH(QByteArray, header);
        HandMadeSentamo sentamo;
        QVERIFY(sentamo.start());
        RawWebSocket page;
        QVERIFY(page.open());
        page.write(RawWebSocket::frame(1, sizedAnswerRequest(size)));
        const RawWebSocket::Frame frame = page.next();
        // Compared in hex so that a mismatch prints readable bytes.
        QCOMPARE(frame.header.toHex(), header.toHex());
        QCOMPARE(frame.payload, QByteArray(size, 'x'));
    }

    void framesSplitAcrossWrites()
    {
        HandMadeSentamo sentamo;
        QVERIFY(sentamo.start());
        RawWebSocket page;
        QVERIFY(page.open());
        // Client frames carry a 4-byte mask after the length. For 20 the cuts at 3 and 6 fall in
        // the mask; for 126 they fall in the 16-bit length and then the mask; for 70000 both fall
        // in the 64-bit length.
        for (int size : {20, 126, 70000}) {
            const QByteArray request = paddedRequest(size);
            const QByteArray frame = RawWebSocket::frame(1, request);
            // The first byte, the length byte, part of the extended length or the mask: each
            // piece alone is not a frame and gets nothing back.
            int sent = 0;
            // `sent` tracks how much is already written, so the pieces are bytes [0,1), [1,2),
            // [2,3) and [3,6).
            for (int cut : {1, 2, 3, 6}) {
                page.write(frame.mid(sent, cut - sent));
                sent = cut;
                QVERIFY(page.staysSilent(150));
            }
            // The rest of the frame in one write completes it, and only then does the echo come.
            page.write(frame.mid(sent));
            QCOMPARE(page.next().payload, request);
        }
    }

    void completeFrameIsHandledBeforeTheNextArrives()
    {
        HandMadeSentamo sentamo;
        QVERIFY(sentamo.start());
        RawWebSocket page;
        QVERIFY(page.open());
        const QByteArray second = RawWebSocket::frame(1, paddedRequest(300));
        // The first whole frame and 3 bytes of the second arrive in one write. The first must be
        // answered at once and not held back until the second completes.
        page.write(RawWebSocket::frame(1, paddedRequest(40)) + second.left(3));
        // The 3-second limit shows the first answer does not wait for the rest of the second
        // frame.
        QCOMPARE(page.next(3000).payload, paddedRequest(40));
        page.write(second.mid(3));
        QCOMPARE(page.next().payload, paddedRequest(300));
    }

    // The same back-pressure check runs on both listening ports.
    void floodingPluginKeepsNothingInSentamoWhileThePagePauses_data()
    {
        QTest::addColumn<quint16>("port");
        QTest::newRow("hand-made") << kPort;
        QTest::newRow("browser endpoint") << HandMadeSentamo::kWebSocketPort;
    }

    // A plug-in answers faster than its page reads: while the page pauses, the answers wait in
    // the plug-in's buffers, not in Sentamo's memory, and once the page reads again every one
    // of them arrives.
    void floodingPluginKeepsNothingInSentamoWhileThePagePauses()
    {
        QFETCH(quint16, port);
        // 56 answers of 1 MiB total 56 MiB, far above the 20 MiB slack, so a flood held inside
        // Sentamo would show.
        constexpr int kAnswers = 56;
        constexpr int kAnswerBytes = 1024 * 1024;
        // What the page's own buffers and a few answers on their way may take; the whole flood
        // used to wait in Sentamo.
        constexpr qint64 kMemorySlack = 20 * 1024 * 1024;
        // Well below the time after which a page that takes nothing is closed.
        constexpr int kPauseMs = 2000;
        HandMadeSentamo sentamo;
        QVERIFY(sentamo.start());
        // The pid of the Sentamo process itself, whose resident memory is measured, not that of
        // the plug-in.
        const qint64 pid = sentamo.process().process().processId();
        RawWebSocket page;
        QVERIFY(page.open(QByteArray(), port));
        page.write(RawWebSocket::frame(1, sizedAnswerRequest(kAnswerBytes)));
        // One full answer goes through first, so the baseline already includes the buffers a large
        // answer needs.
        QCOMPARE(page.next().payload.size(), kAnswerBytes);
        // Taking the larger of the current and peak size makes the baseline cover memory the
        // process has already reached.
        const qint64 before = std::max(residentBytes(pid), peakResidentBytes(pid));

        // With a one-byte read buffer the socket stops taking data from the kernel, so TCP flow
        // control pushes back on the server while the page pauses.
        page.socket().setReadBufferSize(1);
        page.write(
            RawWebSocket::frame(1, QStringLiteral("{\"MainType\":1003,\"Count\":%1,\"Size\":%2}")
                                       .arg(kAnswers)
                                       .arg(kAnswerBytes)
                                       .toUtf8()));
        // This is true as soon as growth passes the slack within the pause; passing means it stays
        // false for the whole pause.
        const bool grew =
            waitUntil([&] { return residentBytes(pid) - before > kMemorySlack; }, kPauseMs);
        QVERIFY2(!grew, qPrintable(QStringLiteral("%1 -> %2").arg(before).arg(residentBytes(pid))));

        // 0 means no limit, so the page reads again and the held answers must now flow.
        page.socket().setReadBufferSize(0);
        for (int i = 0; i < kAnswers; ++i) {
            const RawWebSocket::Frame answer = page.next(30000);
            QCOMPARE(answer.opcode, 1);
            QCOMPARE(answer.payload, QByteArray(kAnswerBytes, 'y'));
        }
        // The peak catches a build-up that was freed again before the end, which the current size
        // alone would miss.
        const qint64 peak = peakResidentBytes(pid);
        QVERIFY2(peak - before < kMemorySlack,
                 qPrintable(QStringLiteral("%1 -> %2").arg(before).arg(peak)));
    }

    void atMostFourSessions()
    {
        HandMadeSentamo sentamo;
        QVERIFY(sentamo.start());
        PageClient pages[4];
        // Four open sessions fill the limit.
        for (PageClient& page : pages)
            QVERIFY(page.open(kPort));
        PageClient fifth;
        QVERIFY(!fifth.open(kPort));
        // A bare upgrade request on a fresh connection, so the refusal can be read as an HTTP
        // reply.
        const QByteArray upgrade = "GET / HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                   "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                                   "Sec-WebSocket-Version: 13\r\n\r\n";
        // The refusal is an HTTP 503, not a dropped connection.
        QCOMPARE(HttpReply::parse(rawExchange({upgrade})).status, 503); // answered, not dropped
        // The sessions already open keep working after the refusal.
        QVERIFY(pluginPid(pages[3]) > 0);

        // Closing one session frees a slot. The retry allows for the server noticing the close
        // only after a while.
        pages[0].close();
        PageClient next;
        QVERIFY(waitUntil([&] { return next.open(kPort, 2000); }));
        QVERIFY(pluginPid(next) > 0);
    }

    void overLongFrameClosesWith1009()
    {
        HandMadeSentamo sentamo;
        QVERIFY(sentamo.start());
        RawWebSocket page;
        QVERIFY(page.open());
        // A hand-built frame whose header the server must refuse at once, followed by only 100
        // bytes, so the server must act on the header without waiting for a payload.
        page.write(QByteArray::fromHex("81ff00000002000000000a0b0c0d") + QByteArray(100, 'z'));
        const RawWebSocket::Frame close = page.next();
        QCOMPARE(close.opcode, 8);
        // The close payload is the close code in two bytes.
        QCOMPARE(close.payload.toHex(), QByteArray("03f1"));
        // After its close frame the server drops the connection.
        QVERIFY(page.waitForClose());
    }

    void endingTheSessionEndsItsPlugin_data()
    {
        QTest::addColumn<QByteArray>("ending");
        // The rows are the page's own close frame, an unfinished fragment (fin false), a frame
        // with a reserved bit, and a log-out request. Only the fragment and the reserved bit get a
        // close frame from the server.
        QTest::addColumn<int>("closeCode"); // of the server's close frame; 0 for none
        QTest::newRow("close frame") << RawWebSocket::frame(8, QByteArray::fromHex("03e8")) << 0;
        QTest::newRow("fragment") << RawWebSocket::frame(1, "{\"MainType\":4}", false) << 1003;
        QTest::newRow("reserved bit") << RawWebSocket::frame(0x41, "{\"MainType\":4}") << 1002;
        QTest::newRow("plug-in log-out")
            << RawWebSocket::frame(1, "{\"MainType\":4,\"V1_PluginLogout\":1}") << 0;
    }

    void endingTheSessionEndsItsPlugin()
    {
        QFETCH(QByteArray, ending);
        QFETCH(int, closeCode);
        HandMadeSentamo sentamo;
        QVERIFY(sentamo.start());
        RawWebSocket page;
        QVERIFY(page.open());
        page.write(RawWebSocket::frame(1, "{\"MainType\":1001}"));
        const qint64 pid = QJsonDocument::fromJson(page.next().payload)
                               .object()
                               .value("Pid")
                               .toVariant()
                               .toLongLong();
        page.write(ending);
        const RawWebSocket::Frame last = page.next();
        if (closeCode == 0) {
            // -1 means no frame came before the connection ended, matching closeCode 0 for none.
            QCOMPARE(last.opcode, -1);
        } else {
            QCOMPARE(last.opcode, 8);
            // The first two payload bytes become four hex digits, read in base 16 as a big-endian
            // close code.
            QCOMPARE(last.payload.left(2).toHex().toInt(nullptr, 16), closeCode);
        }
        QVERIFY(page.waitForClose());
        // The plug-in process must exit once its session ends, however it ended.
        QVERIFY(processGone(pid));
    }

    void pingsAndOtherFramesAreIgnored()
    {
        HandMadeSentamo sentamo;
        QVERIFY(sentamo.start());
        RawWebSocket page;
        QVERIFY(page.open());
        // Ping, binary and pong frames in one write get no answer and do not close the session;
        // the later echo shows the session is still alive.
        page.write(RawWebSocket::frame(9, "ping") + RawWebSocket::frame(2, "binary") +
                   RawWebSocket::frame(10, "pong"));
        QVERIFY(page.staysSilent(300));
        page.write(RawWebSocket::frame(1, paddedRequest(50)));
        QCOMPARE(page.next().payload, paddedRequest(50));
    }

    void twoQuickTextsArriveInOrder()
    {
        HandMadeSentamo sentamo;
        QVERIFY(sentamo.start());
        PageClient page;
        QVERIFY(page.open(kPort));
        // Two sends without waiting in between; the echoes must come back in the same order.
        page.send(paddedRequest(30));
        page.send(paddedRequest(31));
        QCOMPARE(page.next().toUtf8(), paddedRequest(30));
        QCOMPARE(page.next().toUtf8(), paddedRequest(31));
    }

    void keyOverHttpEncryptsTheNewestSession()
    {
        HandMadeSentamo sentamo;
        QVERIFY(sentamo.start());
        PageClient older, newest;
        QVERIFY(older.open(kPort));
        QVERIFY(newest.open(kPort));
        // Waiting for the newest session's plug-in first makes sure the key goes to it, since a
        // key asked without an origin goes to the newest session.
        QVERIFY(pluginPid(newest) > 0);

        const QJsonObject answer =
            QJsonDocument::fromJson(command("{\"MainType\":32,\"SubType\":0}").body).object();
        QCOMPARE(answer.value("Ret").toInt(), 100);
        const QByteArray key = answer.value("key").toObject().value("key").toString().toLatin1();
        QCOMPARE(key.size(), 16);

        const unsigned char iv[16] = {};
        // At 70000 bytes the Base64 ciphertext also needs the 64-bit length form.
        for (int size : {40, 70000}) {
            const QByteArray request = paddedRequest(size);
            QByteArray cipher;
            QCOMPARE(aesEncrypt(request, cipher, iv, key.constData()), 100);
            newest.send(cipher);
            const QString reply = newest.next();
            QVERIFY(!reply.startsWith('{'));
            QByteArray plain;
            // The encrypted reply is Base64 text, so the Latin-1 bytes are the ciphertext to
            // decrypt.
            QCOMPARE(aesDecrypt(reply.toLatin1(), plain, iv, key.constData()), 100);
            QCOMPARE(plain, request);
        }
        // The older session is not keyed and still echoes plain JSON.
        older.send(paddedRequest(60));
        QCOMPARE(older.next().toUtf8(), paddedRequest(60));
    }

    void keyOverHttpStaysWithTheAskingClient_data()
    {
        // Whether the asking page names the other session by its Id or asks without one.
        QTest::addColumn<bool>("namingTheOther");
        QTest::newRow("newest session") << false;
        QTest::newRow("other session by its Id") << true;
    }

    void keyOverHttpStaysWithTheAskingClient()
    {
        QFETCH(bool, namingTheOther);
        HandMadeSentamo sentamo;
        QVERIFY(sentamo.start());
        // Two pages of different origins; the other page's session is the newest.
        const QByteArray askingOrigin = "http://127.0.0.1:8080";
        const QByteArray otherOrigin = "http://127.0.0.1:9090";
        // Each PageClient sends its origin with the upgrade, which ties its session to that
        // origin.
        PageClient asking(QString::fromLatin1(askingOrigin));
        PageClient other(QString::fromLatin1(otherOrigin));
        QVERIFY(asking.open(kPort));
        QVERIFY(other.open(kPort));
        // The first plug-in argument is the session Id that the "Id" field of the command names.
        const int otherId = pluginInfo(other).value("Args").toArray().at(0).toString().toInt();
        QVERIFY(otherId > 0);
        const QByteArray namingOther =
            "{\"MainType\":32,\"Id\":" + QByteArray::number(otherId) + "}";

        // The asking page either asks without an Id, which goes to its own newest session, or
        // names the other page's session.
        const QJsonObject answer =
            keyFrom(askingOrigin, namingTheOther ? namingOther : "{\"MainType\":32}");
        // A client without a session of its own changes nothing either.
        QCOMPARE(keyFrom("http://127.0.0.1:7070", "{\"MainType\":32}").value("Ret").toInt(), 1016);

        // The other page's session keeps its key: none.
        other.send(paddedRequest(60));
        // Plain echoes show that neither request keyed the other page's session.
        QCOMPARE(other.next().toUtf8(), paddedRequest(60));
        if (namingTheOther) {
            // Naming a session of another origin is refused with 1016, and the asking page also
            // stays plain.
            QCOMPARE(answer.value("Ret").toInt(), 1016);
            asking.send(paddedRequest(50));
            QCOMPARE(asking.next().toUtf8(), paddedRequest(50));
        } else {
            QCOMPARE(answer.value("Ret").toInt(), 100); // the asking page's own session took it
            // The returned key now encrypts and decrypts the asking page's traffic.
            QVERIFY(encryptedRoundTrip(asking, keyOf(answer)));
        }

        // The other page keys its own session by its Id.
        const QJsonObject own = keyFrom(otherOrigin, namingOther);
        // The same named request succeeds when it comes from the session's own origin.
        QCOMPARE(own.value("Ret").toInt(), 100);
        QVERIFY(encryptedRoundTrip(other, keyOf(own)));
    }

    void windowPlacementReachesThePlugin()
    {
        HandMadeSentamo sentamo;
        QVERIFY(sentamo.start());
        PageClient page;
        QVERIFY(page.open(HandMadeSentamo::kWebSocketPort));
        // The session Id to name in the placement command.
        const int id = pluginInfo(page).value("Args").toArray().at(0).toString().toInt();

        const QByteArray placement =
            QStringLiteral("{\"MainType\":12,\"SubType\":4,\"Id\":%1,"
                           "\"Pos\":{\"Left\":1,\"Top\":2,\"Width\":300,\"Height\":200}}")
                .arg(id)
                .toUtf8();
        // The placement goes over HTTP, and the server forwards it to the named session's plug-in,
        // whose echo shows up on the page.
        const QJsonObject answer = QJsonDocument::fromJson(command(placement).body).object();
        QCOMPARE(answer.value("Ret").toInt(), 100);
        // The stand-in echoes what it got: the request with "Potocol" added.
        const QString forwarded = page.next();
        QVERIFY(forwarded.contains('\n')); // styled
        const QJsonObject request = objectOf(forwarded);
        // The forwarded request is marked with "Potocol" set to HTTP; the Pos values come through
        // unchanged.
        QCOMPARE(request.value("Potocol").toString(), QStringLiteral("HTTP"));
        QCOMPARE(request.value("Pos").toObject().value("Width").toInt(), 300);
    }

    void originIsChecked_data()
    {
        QTest::addColumn<QByteArray>("origin");
        QTest::addColumn<bool>("accepted");
        // No Origin header is accepted, as are a loopback page and the one origin configured in
        // ClientCfg.ini; a foreign origin is refused.
        QTest::newRow("none") << QByteArray() << true;
        QTest::newRow("loopback page") << QByteArray("http://127.0.0.1:8080") << true;
        QTest::newRow("configured") << QByteArray("https://portal.example.com:8443") << true;
        QTest::newRow("foreign") << QByteArray("http://evil.example") << false;
    }

    void originIsChecked()
    {
        QFETCH(QByteArray, origin);
        QFETCH(bool, accepted);
        HandMadeSentamo sentamo;
        // The configuration is written before start, so the server reads AllowedOrigins when it
        // starts.
        QVERIFY(sentamo.writeFile("app/ClientCfg.ini",
                                  "[Security]\nAllowedOrigins=https://portal.example.com:8443\n"));
        QVERIFY(sentamo.start());
        RawWebSocket page;
        // open reports whether the upgrade was accepted; a refused connection must then be closed
        // by the server.
        QCOMPARE(page.open(origin), accepted);
        if (!accepted)
            QVERIFY(page.waitForClose());
    }
};

QTEST_GUILESS_MAIN(TestGeneralWebSocket)
#include "tst_general_websocket.moc"
