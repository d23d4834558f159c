/*
 * Drives the server from GeneralTestKit over HTTP, with curl and with raw socket exchanges,
 * checking the pre-flight answer, origin checks, request parsing limits, the command path's
 * answers by MainType, static files and the relay. initTestCase starts the server once, so files
 * written by one test stay for the later ones. A Python peer acts as the relay's target.
 * pluginOfNextBrowserSession opens a web-socket page to see what the plug-in of that session
 * received, and it reads back settings sent earlier by command.
 */
#include <sys/stat.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include "GeneralTestKit.h"
#include "tests/support/PageClient.h"
#include "tests/support/TestPaths.h"

// Sentamo's hand-made server over HTTP, driven by curl and raw sockets: the pre-flight answer,
// the command path, the static files and the relay.
class TestGeneralHttp : public QObject
{
    Q_OBJECT

private:
    // Started once in initTestCase; every writeFile lands in its folder tree and stays there for
    // the later tests.
    HandMadeSentamo m_sentamo;
    // The relay's target, run from the http_peer.py fixture; it answers the /echo, /slow, /missing
    // and /size paths used below.
    PythonPeer m_peer;

    static QJsonObject json(const HttpReply& reply)
    {
        // A body that is not a JSON object gives an empty object, so every value then reads as
        // undefined and toInt as 0.
        return QJsonDocument::fromJson(reply.body).object();
    }

    static QString url(const QString& path)
    {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(HandMadeSentamo::kHttpPort).arg(path);
    }

    QString peerUrl(const QString& path) const
    {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(m_peer.port()).arg(path);
    }

    // The stand-in plug-in's report of its start ("Args", "Pid", "SdkInfo", "SdkInfoMode"),
    // and "CommandLine", its command line as others see it, read while its session is open:
    // the plug-in ends with its page.
    static QJsonObject pluginOfNextBrowserSession()
    {
        PageClient page;
        // If the page cannot connect, the empty object makes SdkInfo read as an empty string.
        if (!page.open(HandMadeSentamo::kWebSocketPort))
            return {};
        // The first message of the session brings the plug-in's report as the page's next text.
        page.send("{\"MainType\":1001,\"SubType\":0,\"MsgID\":1}");
        QJsonObject plugin = QJsonDocument::fromJson(page.next().toUtf8()).object();
        QFile commandLine(
            QStringLiteral("/proc/%1/cmdline").arg(plugin.value("Pid").toVariant().toLongLong()));
        if (commandLine.open(QIODevice::ReadOnly))
            plugin.insert("CommandLine",
                          QString::fromUtf8(commandLine.readAll().replace('\0', ' ')));
        return plugin;
    }

    // The 404 answer's body, compared byte for byte, so any change in its text fails the path
    // tests.
    static QByteArray notFoundPage()
    {
        return "<html><head><title>404 File Not Found</title></head>\n"
               "<body>The requested URL was not found on this server</body></html>\n";
    }

private slots:
    void initTestCase()
    {
        // Both version files are written before start; the O10 file has no [AutoPreview] section
        // and sets PrintLogEn to 0.
        QVERIFY(m_sentamo.writeFile("app/SentamoVersion.ini",
                                    "[Tool]\nversion=V3.1.4\n[AutoPreview]\nPreviewNum=16\n"));
        QVERIFY(m_sentamo.writeFile("app/O10SentamoVersion.ini",
                                    "[Tool]\nversion=V10.0\n[Enable]\nPrintLogEn=0\n"));
        QVERIFY(m_sentamo.start());
        // The peer is started with no extra arguments; its port comes from m_peer.port().
        QVERIFY(m_peer.start(TestPaths::fixture("http_peer.py"), {}));
    }

    void preflightIsAnsweredAsStored_data()
    {
        QTest::addColumn<QByteArray>("path");
        QTest::newRow("command path") << QByteArray("/Cmd-WebLocalCtrl");
        QTest::newRow("file") << QByteArray("/index.html");
    }

    void preflightIsAnsweredAsStored()
    {
        QFETCH(QByteArray, path);
        // The same stored answer is expected for the command path and for a plain file.
        const QByteArray answer = rawExchange({"OPTIONS " + path +
                                               " HTTP/1.1\r\nOrigin: http://127.0.0.1\r\n"
                                               "Access-Control-Request-Method: POST\r\n\r\n"});
        const QByteArray expected =
            "HTTP/1.1 200 OK\r\nContent - Length:0\r\nAccess-Control-Allow-Origin:*\r\n"
            "Access-Control-Allow-Headers:Content-Type, Content-Length, Authorization, Accept, "
            "X-Requested-With\r\nAccess-Control-Allow-Methods: GET, POST, OPTIONS, HEAD\r\n"
            "Access-Control-Max-Age: 8640000\r\nContent-Length: 0\r\nConnection: Keep-Alive\r\n"
            "Content-Type: text/plain\r\n\r\n";
        // The size checks the expected literal itself, so a change to it is caught apart from any
        // change in the server's answer.
        QCOMPARE(expected.size(), 328);
        QCOMPARE(answer, expected);
    }

    void pagesOfOtherOriginsCannotUseCommands_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<int>("status");
        const QByteArray body = "{\"MainType\":99,\"SubType\":0}";
        const QByteArray post = "POST /Cmd-WebLocalCtrl HTTP/1.1\r\nContent-Type: text/plain\r\n"
                                "Content-Length: " +
                                QByteArray::number(body.size()) + "\r\n";
        const QByteArray preflight = "OPTIONS /Cmd-WebLocalCtrl HTTP/1.1\r\n"
                                     "Access-Control-Request-Method: POST\r\n";
        // Foreign and "null" origins are refused with 403, while loopback with any port,
        // localhost, and a request without Origin are served.
        QTest::newRow("command, foreign page")
            << post + "Origin: http://evil.example\r\n\r\n" + body << 403;
        QTest::newRow("command, file page") << post + "Origin: null\r\n\r\n" + body << 403;
        QTest::newRow("command, loopback page")
            << post + "Origin: http://127.0.0.1:54455\r\n\r\n" + body << 200;
        QTest::newRow("command, no browser") << post + "\r\n" + body << 200;
        QTest::newRow("pre-flight, foreign page")
            << preflight + "Origin: https://evil.example\r\n\r\n"
            << 403;
        QTest::newRow("pre-flight, localhost page")
            << preflight + "Origin: http://localhost:8080\r\n\r\n"
            << 200;
    }

    void pagesOfOtherOriginsCannotUseCommands()
    {
        QFETCH(QByteArray, request);
        QFETCH(int, status);
        const HttpReply reply = HttpReply::parse(rawExchange({request}));
        QCOMPARE(reply.status, status);
        // Only an accepted POST carries the port; a pre-flight has no body and a refused command
        // gets none.
        QCOMPARE(reply.body.contains("\"port\":54466"),
                 status == 200 && request.startsWith("POST"));
    }

    void textThatIsNoHttpIsAnswered400()
    {
        const HttpReply reply = HttpReply::parse(rawExchange({"hello there\r\n\r\n"}));
        // A line with no method, path and version gets 400 rather than a closed connection.
        QCOMPARE(reply.statusLine, QByteArray("HTTP/1.1 400 Bad Request"));
    }

    void longRequestLinesAreHandled_data()
    {
        QTest::addColumn<int>("lineLength");
        QTest::newRow("3,000 bytes") << 3000;
        QTest::newRow("15,000 bytes") << 15000;
        QTest::newRow("16 KiB") << 16 * 1024;
    }

    void longRequestLinesAreHandled()
    {
        QFETCH(int, lineLength);
        auto requestLine = [lineLength](const QByteArray& method, const QByteArray& path) {
            const QByteArray start = method + " " + path + "?pad=";
            const QByteArray end = " HTTP/1.1";
            // Pads the query so the line is exactly lineLength; for 3000, "GET /?pad=" takes 10
            // bytes and " HTTP/1.1" 9, leaving 2981 letters p.
            return start + QByteArray(lineLength - start.size() - end.size(), 'p') + end;
        };
        // The check keeps the lambda honest before the server sees any line.
        QCOMPARE(requestLine("GET", "/").size(), lineLength);
        const QByteArray body = "{\"MainType\":99}";
        const HttpReply command = HttpReply::parse(rawExchange(
            {requestLine("POST", "/Cmd-WebLocalCtrl") +
             "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body}));
        // A 16 KiB line is still accepted, while the 17,000-byte line in badCommandsAreRefused
        // gets 414, so the limit lies between them.
        QCOMPARE(command.status, 200);
        QCOMPARE(json(command).value("port").toInt(), 54466);

        // Written after start, the file is served without any restart.
        QVERIFY(m_sentamo.writeFile("Web/long.txt", "long"));
        const HttpReply file =
            HttpReply::parse(rawExchange({requestLine("GET", "/long.txt") + "\r\n\r\n"}));
        QCOMPARE(file.status, 200);
        QCOMPARE(file.body, QByteArray("long"));
    }

    void webSocketPort()
    {
        const HttpReply reply = command("{\"MainType\":99,\"SubType\":4}");
        QCOMPARE(reply.status, 200);
        QCOMPARE(reply.headers.value("access-control-allow-origin"), QByteArray("*"));
        QCOMPARE(reply.headers.value("content-type"), QByteArray("text/plain"));
        const QJsonObject answer = json(reply);
        QCOMPARE(answer.value("MainRsp").toInt(), 99);
        QCOMPARE(answer.value("SubRsp").toInt(), 4);
        QCOMPARE(answer.value("port").toInt(), 54466);
        QCOMPARE(answer.value("Ret").toInt(), 100);
        // Answers to MainType 99 are compact JSON, unlike the styled answers of MainType 26 and
        // 202.
        QVERIFY(!reply.body.contains('\n')); // compact
    }

    void versionInformationByStyle_data()
    {
        QTest::addColumn<QString>("style");
        QTest::addColumn<QString>("version");
        QTest::addColumn<int>("previewNum");
        QTest::addColumn<int>("printLog");
        // Only style O10 picks its own file; an empty style, one without a file, and one with a
        // quote all fall back to the default file.
        QTest::newRow("O10 file") << "O10"
                                  << "V10.0" << 8 << 0;
        QTest::newRow("default file") << ""
                                      << "V3.1.4" << 16 << 1;
        QTest::newRow("style without file") << "O2"
                                            << "V3.1.4" << 16 << 1;
        // The style is echoed back as sent, so the quote must survive inside the JSON answer.
        QTest::newRow("quote in style") << "O\"1"
                                        << "V3.1.4" << 16 << 1;
    }

    void versionInformationByStyle()
    {
        QFETCH(QString, style);
        QFETCH(QString, version);
        QFETCH(int, previewNum);
        QFETCH(int, printLog);
        QJsonObject request{{"MainType", 1}, {"SubType", 2}, {"WebStyle", style}};
        QJsonObject answer = json(command(QJsonDocument(request).toJson(QJsonDocument::Compact)));
        QCOMPARE(answer.value("MainRsp").toInt(), 1);
        QCOMPARE(answer.value("SubRsp").toInt(), 2);
        QCOMPARE(answer.value("Version").toString(), version);
        QCOMPARE(answer.value("WebStyle").toString(), style);
        QCOMPARE(answer.value("ExeVersion").toString(), QStringLiteral("V2"));
        QCOMPARE(answer.value("AutoPreviewNum").toInt(), previewNum);
        QCOMPARE(answer.value("Ret").toInt(), 100);

        // The same request with MainType 33 asks for the log setting, keeping the style so it is
        // read from the same file.
        request["MainType"] = 33;
        answer = json(command(QJsonDocument(request).toJson(QJsonDocument::Compact)));
        QCOMPARE(answer.value("PrintLogEn").toInt(), printLog);
        QCOMPARE(answer.value("Ret").toInt(), 100);
    }

    void builtInCipherRoundTrip()
    {
        // Multibyte UTF-8 and quotes go through, and the text is longer than one cipher block.
        const QString text = QStringLiteral("Grüße \"quoted\" and a longer text of some 40 bytes");
        QJsonObject request{{"MainType", 26}, {"SubType", 1}, {"data", text}};
        const HttpReply encrypted = command(QJsonDocument(request).toJson());
        QVERIFY(encrypted.body.contains('\n')); // styled
        const QString cipher = json(encrypted).value("data").toString();
        QCOMPARE(json(encrypted).value("Ret").toInt(), 100);

        // An independent decryption with the built-in key must give back the UTF-8 bytes.
        QCOMPARE(decryptWithOpenssl(cipher, "Lx7#Sentamo!Cmd9"), text.toUtf8()); // the default key

        // SubType 1 encrypts and SubType 0 decrypts; feeding the cipher back must give the text.
        request["SubType"] = 0;
        request["data"] = cipher;
        const QJsonObject decrypted = json(command(QJsonDocument(request).toJson()));
        QCOMPARE(decrypted.value("data").toString(), text);
        QCOMPARE(decrypted.value("Ret").toInt(), 100);
    }

    void builtInCipherFailures_data()
    {
        QTest::addColumn<QString>("data");
        QTest::addColumn<QString>("answered");
        // Failures answer Ret 1016; data that is not Base64 is handed back unchanged.
        QTest::newRow("not Base64") << "*not base64*"
                                    << "*not base64*";
        // Valid Base64 of three bytes is not a whole number of cipher blocks, and its answer
        // carries empty data.
        QTest::newRow("not whole blocks") << "YWJj"
                                          << "";
    }

    void builtInCipherFailures()
    {
        QFETCH(QString, data);
        QFETCH(QString, answered);
        const QJsonObject request{{"MainType", 26}, {"SubType", 0}, {"data", data}};
        const QJsonObject answer = json(command(QJsonDocument(request).toJson()));
        QCOMPARE(answer.value("Ret").toInt(), 1016);
        QCOMPARE(answer.value("data").toString(), answered);
    }

    void newKeysArePrintableAndApplyNowhere()
    {
        const QJsonObject first = json(command("{\"MainType\":27}"));
        const QJsonObject second = json(command("{\"MainType\":27}"));
        const QString key = first.value("key").toObject().value("key").toString();
        // Each new key is 16 characters from '!' to '~', so it is printable with no space.
        QCOMPARE(key.size(), 16);
        for (QChar c : key)
            QVERIFY(c >= '!' && c <= '~');
        QCOMPARE(first.value("key").toObject().value("iv").toString(), QString());
        // Two calls in a row must give different keys.
        QVERIFY(key != second.value("key").toObject().value("key").toString());
        QCOMPARE(first.value("Ret").toInt(), 100);
    }

    void commandsWithoutTheirSessionFail_data()
    {
        QTest::addColumn<QByteArray>("request");
        // MainType 32 needs a web-socket session; MainType 12 SubType 4 needs the Id of a known
        // session, so a missing or unknown Id both fail.
        QTest::newRow("key without web-socket session") << QByteArray("{\"MainType\":32}");
        QTest::newRow("placement without Id") << QByteArray("{\"MainType\":12,\"SubType\":4}");
        QTest::newRow("placement of unknown session")
            << QByteArray("{\"MainType\":12,\"SubType\":4,\"Id\":4242}");
    }

    void commandsWithoutTheirSessionFail()
    {
        QFETCH(QByteArray, request);
        const QJsonObject answer = json(command(request));
        QCOMPARE(answer.value("Ret").toInt(), 1016);
        // A failed request carries no key field at all.
        QVERIFY(!answer.contains("key"));
    }

    void browserWindowWithoutDisplayIsNotFound()
    {
        const QJsonObject answer = json(command("{\"MainType\":31,\"Title\":\"Browser\"}"));
        QCOMPARE(answer.value("MainRsp").toInt(), 31);
        // 1003 is the code this test expects when no browser window is found.
        QCOMPARE(answer.value("Ret").toInt(), 1003);
    }

    void sdkInfoReachesTheNextBrowserSession_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("argument");
        const QByteArray small = "{\"MainType\":35,\"OEM\":\"x y\"}";
        // Text before the first brace is dropped, and the rest reaches the plug-in as it was sent.
        QTest::newRow("as sent") << QByteArray("junk before " + small) << QString::fromUtf8(small);
        QByteArray large = "{\"MainType\":35,\"Pad\":\"" + QByteArray(3000, 'p') + "\"}";
        // A body of over 3000 bytes reaches the plug-in as its first 1023 bytes.
        QTest::newRow("cut") << large << QString::fromUtf8(large.left(1023));
    }

    // The settings hold the page's account: the plug-in reads them from a file only this user
    // can read, never from its command line, and the file is gone once the plug-in runs.
    void sdkInfoReachesTheNextBrowserSession()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, argument);
        const HttpReply reply = command(body);
        QCOMPARE(json(reply).value("Ret").toInt(), 100);
        const QJsonObject plugin = pluginOfNextBrowserSession();
        // The settings go to the next browser session, whose plug-in reports what it read.
        QCOMPARE(plugin.value("SdkInfo").toString(), argument);
        // 0600 is octal: readable and writable by the owner only.
        QCOMPARE(plugin.value("SdkInfoMode").toInt(), 0600);
        // The fifth argument is the path of the settings file, which must exist no longer but must
        // appear on the command line in place of the settings text.
        const QString file = plugin.value("Args").toArray().at(4).toString();
        QVERIFY(!file.isEmpty());
        QVERIFY(!QFile::exists(file));
        const QString arguments = plugin.value("CommandLine").toString();
        QVERIFY(arguments.contains(file));
        QVERIFY(!arguments.contains("MainType"));
    }

    void unknownCommandIsUnsupported()
    {
        // An unknown MainType and SubType are echoed back with Ret 1020.
        const QJsonObject answer = json(command("{\"MainType\":77,\"SubType\":3}"));
        QCOMPARE(answer.value("MainRsp").toInt(), 77);
        QCOMPARE(answer.value("SubRsp").toInt(), 3);
        QCOMPARE(answer.value("Ret").toInt(), 1020);
    }

    void badCommandsAreRefused_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QByteArray>("statusLine");
        const QByteArray post = "POST /Cmd-WebLocalCtrl HTTP/1.1\r\nContent-Length: ";
        // The Content-Length always matches, so only the body's content can cause the refusal.
        auto withBody = [&](const QByteArray& body) {
            return post + QByteArray::number(body.size()) + "\r\n\r\n" + body;
        };
        const QByteArray bad = "HTTP/1.1 400 Bad Request";
        QTest::newRow("GET without body")
            << QByteArray("GET /Cmd-WebLocalCtrl HTTP/1.1\r\n\r\n") << bad;
        QTest::newRow("no brace") << withBody("MainType=99") << bad;
        QTest::newRow("not JSON") << withBody("{MainType:99") << bad;
        // Known fields of the wrong JSON type are refused with 400, not ignored.
        QTest::newRow("MainType a string") << withBody("{\"MainType\":\"99\"}") << bad;
        QTest::newRow("Id an object") << withBody("{\"MainType\":99,\"Id\":{}}") << bad;
        QTest::newRow("data an array") << withBody("{\"MainType\":26,\"data\":[1]}") << bad;
        QTest::newRow("Title an object") << withBody("{\"MainType\":31,\"Title\":{}}") << bad;
        QTest::newRow("relay Url an object")
            << withBody("{\"MainType\":202,\"Url\":{},\"Req\":\"\"}") << bad;
        QTest::newRow("length not a number") << QByteArray(post + "ten\r\n\r\n{}") << bad;
        // 300000 is refused from the header alone, before any body arrives.
        QTest::newRow("too large")
            << QByteArray(post + "300000\r\n\r\n{") << QByteArray("HTTP/1.1 413 Payload Too Large");
        // Two Content-Length headers are refused even though the first, 15, matches the body.
        QTest::newRow("two lengths")
            << QByteArray(post + "15\r\nContent-Length: 2\r\n\r\n{\"MainType\":99}") << bad;
        // Two Origin headers are refused rather than one of them being picked.
        QTest::newRow("two origins")
            << QByteArray("POST /Cmd-WebLocalCtrl HTTP/1.1\r\nOrigin: http://127.0.0.1\r\n"
                          "Origin: http://evil.example\r\nContent-Length: 15\r\n\r\n"
                          "{\"MainType\":99}")
            << bad;
        // 17,000 bytes pass the limit that the 16 KiB line in longRequestLinesAreHandled stays
        // within.
        QTest::newRow("request line too long")
            << QByteArray("GET /Cmd-WebLocalCtrl?" + QByteArray(17000, 'q') + " HTTP/1.1\r\n\r\n")
            << QByteArray("HTTP/1.1 414 URI Too Long");
        // An overlong header line gets 431, unlike the 414 of an overlong request line.
        QTest::newRow("header line too long")
            << QByteArray(post + "15\r\nX-Pad: " + QByteArray(17000, 'h') + "\r\n\r\n{}")
            << QByteArray("HTTP/1.1 431 Request Header Fields Too Large");
        // The connection stays open: the answer comes when the request's time is up.
        QTest::newRow("body shorter than its length")
            << QByteArray(post + "35\r\n\r\n{\"MainType\":35,\"OEM\":1}") << bad;
    }

    void badCommandsAreRefused()
    {
        QFETCH(QByteArray, request);
        QFETCH(QByteArray, statusLine);
        const QByteArray answer = rawExchange({request}, 0);
        QCOMPARE(HttpReply::parse(answer).statusLine, statusLine);
        // Every refusal carries an explicit zero Content-Length.
        QCOMPARE(HttpReply::parse(answer).headers.value("content-length"), QByteArray("0"));
        // A refused settings text never reaches the next session.
        QCOMPARE(pluginOfNextBrowserSession().value("SdkInfo").toString(), QString());
    }

    void bodyArrivingLaterIsWaitedFor()
    {
        const QByteArray body = "{\"MainType\":99}";
        const QByteArray head = "POST /Cmd-WebLocalCtrl HTTP/1.1\r\nContent-Length: " +
                                QByteArray::number(body.size()) + "\r\n\r\n";
        const QByteArray answer =
            rawExchange({head, body.left(5), body.mid(5)}, 300); // each piece after a pause
        QCOMPARE(
            QJsonDocument::fromJson(HttpReply::parse(answer).body).object().value("port").toInt(),
            54466);
    }

    void staticFilesOfEachKind_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("type");
        QTest::addColumn<bool>("cached");
        // URL paths map under Web, so "/Web/index.html" is the Web folder nested inside Web.
        QTest::newRow("html") << "Web/index.html"
                              << "/index.html" << QByteArray("text/html") << false;
        QTest::newRow("htm") << "Web/a.htm"
                             << "/a.htm" << QByteArray("text/html") << false;
        QTest::newRow("Web inside Web") << "Web/Web/index.html"
                                        << "/Web/index.html" << QByteArray("text/html") << false;
        QTest::newRow("plain") << "Web/notes.txt"
                               << "/notes.txt" << QByteArray("text/plain") << false;
        QTest::newRow("jpeg") << "Web/img/a.jpg"
                              << "/img/a.jpg" << QByteArray("image/jpeg") << true;
        QTest::newRow("gif") << "Web/img/a.gif"
                             << "/img/a.gif" << QByteArray("image/gif") << true;
        // The upper-case extension still gives image/png, and images alone carry cache-control.
        QTest::newRow("png") << "Web/img/a.PNG"
                             << "/img/a.PNG" << QByteArray("image/png") << true;
        // .cab is served as application/binary.
        QTest::newRow("cab") << "Web/setup.cab"
                             << "/setup.cab" << QByteArray("application/binary") << false;
        // A WebStyle_ prefix maps to the folder of that name at the root, here O10.
        QTest::newRow("style css")
            << "O10/css/main.css"
            << "/WebStyle_O10/css/main.css" << QByteArray("text/css") << false;
        QTest::newRow("script") << "Web/js/app.js"
                                << "/js/app.js" << QByteArray("application/x-javascript") << false;
        // The query string is ignored when the file is looked up.
        QTest::newRow("xml") << "Web/data.xml"
                             << "/data.xml?x=1" << QByteArray("text/xml") << false;
        // Percent encoding is decoded, so %20 finds the name with a space.
        QTest::newRow("encoded name") << "Web/a b.txt"
                                      << "/a%20b.txt" << QByteArray("text/plain") << false;
        // /Cfg maps to the Cfg folder under app, not under Web.
        QTest::newRow("tip image") << "app/Cfg/tip.png"
                                   << "/Cfg/tip.png" << QByteArray("image/png") << true;
    }

    void staticFilesOfEachKind()
    {
        QFETCH(QString, file);
        QFETCH(QString, path);
        QFETCH(QByteArray, type);
        QFETCH(bool, cached);
        QByteArray content;
        // 31 is odd, so every 256 consecutive values of i give each byte value once, NUL included;
        // binary content must pass unchanged.
        for (int i = 0; i < 3000; ++i)
            content.append(char(i * 31 % 256));
        QVERIFY(m_sentamo.writeFile(file, content));
        const HttpReply reply = curl({url(path)});
        QCOMPARE(reply.status, 200);
        QCOMPARE(reply.headers.value("content-type"), type);
        QCOMPARE(reply.headers.contains("cache-control"), cached);
        QCOMPARE(reply.headers.value("access-control-allow-origin"), QByteArray("*"));
        QCOMPARE(reply.body, content);
    }

    void largeFileIsSentWhole()
    {
        // 17 bytes beyond 5 MiB leave a partial last chunk, and the period of 251 does not line up
        // with power-of-two chunks, so a chunk lost or sent twice changes the bytes.
        QByteArray content(5 * 1024 * 1024 + 17, Qt::Uninitialized);
        for (int i = 0; i < content.size(); ++i)
            content[i] = char(i % 251);
        QVERIFY(m_sentamo.writeFile("Web/big.bin", content));
        const HttpReply reply = curl({url("/big.bin")});
        // The length is announced up front and must match the whole file.
        QCOMPARE(reply.headers.value("content-length"), QByteArray::number(content.size()));
        QVERIFY(reply.body == content);
    }

    void pathsOutOfTheWebFoldersAreNotFound_data()
    {
        QTest::addColumn<QByteArray>("path");
        // Rows cover literal, encoded and style-prefixed dots, an unknown style, links out of Web,
        // a missing file, a folder, a named pipe, the root and an overlong path; each must give
        // the same 404.
        QTest::newRow("dot-dot") << QByteArray("/../secret.txt");
        QTest::newRow("dot-dot into the program folder") << QByteArray("/../app/ClientCfg.ini");
        QTest::newRow("encoded dots") << QByteArray("/%2e%2e/secret.txt");
        QTest::newRow("encoded slash") << QByteArray("/..%2Fsecret.txt");
        QTest::newRow("style of dots") << QByteArray("/WebStyle_../secret.txt");
        QTest::newRow("style then dots") << QByteArray("/WebStyle_O10/../../secret.txt");
        QTest::newRow("unknown style") << QByteArray("/WebStyle_app/ClientCfg.ini");
        QTest::newRow("link out") << QByteArray("/leak.txt");
        QTest::newRow("link to a folder out") << QByteArray("/outside/secret.txt");
        QTest::newRow("missing") << QByteArray("/missing.html");
        QTest::newRow("folder") << QByteArray("/img");
        QTest::newRow("named pipe") << QByteArray("/pipe.html");
        QTest::newRow("root") << QByteArray("/");
        QTest::newRow("too long") << QByteArray("/http-" + QByteArray(12000, 'a'));
    }

    void pathsOutOfTheWebFoldersAreNotFound()
    {
        QFETCH(QByteArray, path);
        // Files outside Web are the bait; their text must never show up in an answer.
        QVERIFY(m_sentamo.writeFile("secret.txt", "secret"));
        QVERIFY(m_sentamo.writeFile("app/ClientCfg.ini", "[Enable]\nPrintLogEn=1\n"));
        QVERIFY(m_sentamo.writeFile("Web/img/a.gif", "gif"));
        // The links exist already on later rows, and the results are not checked, so these calls
        // may fail then without harm.
        QFile::link(m_sentamo.root() + "/secret.txt", m_sentamo.root() + "/Web/leak.txt");
        QFile::link(m_sentamo.root(), m_sentamo.root() + "/Web/outside");
        // Opening a pipe for reading waits for a writer: the request must not wait with it.
        ::mkfifo(QFile::encodeName(m_sentamo.root() + "/Web/pipe.html").constData(), 0644);

        // A Host header is sent so that only the path decides the answer.
        const QByteArray answer = rawExchange({"GET " + path + " HTTP/1.1\r\nHost: x\r\n\r\n"});
        const HttpReply reply = HttpReply::parse(answer);
        QCOMPARE(reply.statusLine, QByteArray("HTTP/1.1 404 Not Found"));
        QCOMPARE(reply.body, notFoundPage());
        // Neither the secret nor the config text may appear anywhere, headers included.
        QVERIFY(!answer.contains("secret"));
        QVERIFY(!answer.contains("PrintLogEn"));
    }

    void relayAnswersWhatTheTargetAnswers()
    {
        const QJsonObject request{
            {"MainType", 202}, {"Url", peerUrl("/echo")}, {"Req", "{\"a\":1}"}, {"Time", 6000}};
        const HttpReply reply = command(QJsonDocument(request).toJson());
        QCOMPARE(reply.status, 200);
        const QJsonObject echoed = json(reply);
        QCOMPARE(echoed.value("body").toString(), QStringLiteral("{\"a\":1}"));
        QCOMPARE(echoed.value("contentType").toString(), QStringLiteral("application/json"));
    }

    void relayFailuresCarryTheClientsCode_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QJsonValue>("time");
        QTest::addColumn<int>("code");
        // A target slower than Time gives Ret 7, and one without Time gives 7 as well within the
        // same bound.
        QTest::newRow("slow") << "/slow?ms=4000" << QJsonValue(2500) << 7;
        QTest::newRow("no time given") << "/slow?ms=4000" << QJsonValue() << 7;
        // A missing path gives 10, and a 2,000,000-byte answer gives 1016 as too large.
        QTest::newRow("missing") << "/missing" << QJsonValue(3000) << 10;
        QTest::newRow("too large") << "/size?bytes=2000000" << QJsonValue(5000) << 1016;
    }

    void relayFailuresCarryTheClientsCode()
    {
        QFETCH(QString, path);
        QFETCH(QJsonValue, time);
        QFETCH(int, code);
        QJsonObject request{{"MainType", 202}, {"Url", peerUrl(path)}, {"Req", "{}"}};
        // The no-time row leaves Time out entirely, so the server's own limit applies.
        if (!time.isNull())
            request["Time"] = time;
        QElapsedTimer clock;
        clock.start();
        const HttpReply reply = command(QJsonDocument(request).toJson());
        // The target takes 4000 ms, so finishing under 3500 shows the relay gave up on its own
        // limit.
        QVERIFY(clock.elapsed() < 3500); // never the target's own time
        QCOMPARE(reply.status, 200);
        QVERIFY(reply.body.contains('\n')); // styled
        const QJsonObject answer = json(reply);
        QCOMPARE(answer.value("MainRsp").toInt(), 202);
        QCOMPARE(answer.value("Ret").toInt(), code);
        // Every failure explains itself in ErrorMsg.
        QVERIFY(!answer.value("ErrorMsg").toString().isEmpty());
    }

    void listensOnLoopbackOnly()
    {
        QFile table("/proc/net/tcp");
        QVERIFY(table.open(QIODevice::ReadOnly));
        const QByteArray listening = table.readAll();
        // Local address 127.0.0.1:54455 in the listening state, never 0.0.0.0.
        QVERIFY(listening.contains("0100007F:D4B7 00000000:0000 0A"));
        QVERIFY(!listening.contains("00000000:D4B7 00000000:0000 0A"));
    }
};

QTEST_GUILESS_MAIN(TestGeneralHttp)
#include "tst_general_http.moc"
