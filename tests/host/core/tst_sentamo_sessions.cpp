#include <sys/resource.h>

#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QTcpServer>
#include <QtTest>

#include "common/PipeFrame.h"
#include "tests/support/PageClient.h"
#include "tests/support/SentamoRunner.h"
#include "tests/support/TestPaths.h"

// Sentamo with a stand-in plug-in, driven by a real web-socket client as the page.
class TestSentamoSessions : public QObject
{
    Q_OBJECT

private:
    static QString standIn() { return QCoreApplication::applicationDirPath() + "/standin_plugin"; }

    static QJsonObject objectOf(const QString& text)
    {
        // QJsonDocument::object() gives an empty object for invalid JSON or a non-object, so
        // compared answers that fail to parse show up as empty objects.
        return QJsonDocument::fromJson(text.toUtf8()).object();
    }

    // A JSON request of exactly `size` bytes that the stand-in echoes.
    static QByteArray paddedRequest(int size, const QString& filler = QStringLiteral("x"))
    {
        // The head is 43 bytes and the closing quote and brace add 2. Any size below 45 therefore
        // still yields the 45 bytes of head and tail, as with the 40 asked for later.
        QByteArray head = "{\"MainType\":4,\"SubType\":1,\"MsgID\":9,\"Pad\":\"";
        QByteArray text = head;
        const QByteArray unit = filler.toUtf8();
        // A whole filler unit, possibly several UTF-8 bytes, goes in only while the two closing
        // bytes still fit. Example: for size 125 with "x", the text grows to 123 bytes and the
        // tail makes 125.
        while (text.size() + unit.size() + 2 <= size)
            text += unit;
        // Single 'y' bytes fill the gap a multi-byte unit could not, so the size comes out exact.
        while (text.size() + 2 < size)
            text += 'y';
        return text + "\"}";
    }

    static QJsonObject pluginInfo(PageClient& page)
    {
        page.send("{\"MainType\":1001,\"SubType\":0,\"MsgID\":\"info\"}");
        return objectOf(page.next());
    }

    static bool processGone(qint64 pid)
    {
        // Polls until the kernel no longer lists the process under /proc, or waitUntil's limit
        // passes.
        return waitUntil([pid] { return !QFile::exists(QStringLiteral("/proc/%1").arg(pid)); });
    }

    static QByteArray openssl(const QStringList& arguments, const QByteArray& input)
    {
        // Runs synchronously: the input is written, and closing the write channel tells openssl it
        // has ended. Only standard output comes back, so a failing run gives short or empty bytes,
        // and the comparisons fail.
        QProcess process;
        process.start(QStringLiteral("openssl"), arguments);
        process.write(input);
        process.closeWriteChannel();
        process.waitForFinished(30000);
        return process.readAllStandardOutput();
    }

    // Independent AES-128-CBC with a zero vector and no padding of its own.
    static QStringList cipherArguments(const QByteArray& key, bool decrypt)
    {
        // The key is cut or zero-extended to the 16 bytes AES-128 needs. The test's 16-byte key is
        // used as it stands, while a 5-byte key would get 11 zero bytes. Its hex gives the 32
        // digits -K takes.
        QByteArray keyBytes = key.left(16);
        keyBytes.append(QByteArray(16 - keyBytes.size(), '\0'));
        // The vector is 32 zero hex digits, 16 zero bytes. -nopad is used because the helpers pad
        // and unpad themselves.
        QStringList arguments{"enc",
                              "-aes-128-cbc",
                              "-nopad",
                              "-K",
                              QString::fromLatin1(keyBytes.toHex()),
                              "-iv",
                              QString(32, QLatin1Char('0'))};
        if (decrypt)
            arguments << "-d";
        return arguments;
    }

    static QByteArray encryptForPage(const QByteArray& plain, const QByteArray& key)
    {
        // Zero-pads to whole 16-byte blocks as -nopad requires. For example, the 45-byte request
        // asked as size 40 becomes 48 bytes, and 16 * 1024 gets none. The cipher text is sent as
        // Base64 text.
        QByteArray padded = plain;
        if (padded.size() % 16)
            padded.append(QByteArray(16 - padded.size() % 16, '\0'));
        return openssl(cipherArguments(key, false), padded).toBase64();
    }

    static QByteArray decryptFromSentamo(const QString& base64, const QByteArray& key)
    {
        QByteArray plain =
            openssl(cipherArguments(key, true), QByteArray::fromBase64(base64.toLatin1()));
        // Cuts at the first zero byte to drop the zero padding. The JSON compared holds no zero
        // bytes, and a plain text without one is returned whole.
        const int zero = plain.indexOf('\0');
        return zero < 0 ? plain : plain.left(zero);
    }

    // The descriptors a process holds, by number.
    static QList<int> descriptorsOf(qint64 pid)
    {
        QList<int> numbers;
        // Each entry of /proc/<pid>/fd is named by its descriptor number. The System filter lets
        // the entries for sockets and pipes be listed too.
        for (const QString& name :
             QDir(QStringLiteral("/proc/%1/fd").arg(pid)).entryList(QDir::System))
            numbers << name.toInt();
        // Sorted, so two lists taken a moment apart compare equal exactly when the set is
        // unchanged.
        std::sort(numbers.begin(), numbers.end());
        return numbers;
    }

    // The lowest descriptor number the process may open next, once its descriptors have not
    // changed for a while (a starting child's pipes are closed a moment after it started).
    static int settledLowestFreeDescriptor(qint64 pid)
    {
        QList<int> last;
        QElapsedTimer unchanged;
        waitUntil([&] {
            const QList<int> now = descriptorsOf(pid);
            // The timer restarts on the first poll, while it is still invalid, and on every
            // change. Only 500 ms without change ends the wait, and if waitUntil gives up, the
            // last list seen is used anyway.
            if (now != last || !unchanged.isValid()) {
                last = now;
                unchanged.start();
            }
            return unchanged.elapsed() >= 500;
        });
        int lowest = 0;
        // The lowest number not in use is the one the kernel hands out next. For example,
        // {0,1,2,3,5} gives 4.
        while (last.contains(lowest))
            ++lowest;
        return lowest;
    }

private slots:
    void sessionsShareIdsAndStartPluginWithFiveArguments()
    {
        SentamoRunner sentamo;
        QVERIFY(sentamo.usePlugin(standIn()));
        QVERIFY(sentamo.start());
        PageClient first, second;
        // Both pages use 54466, the first port Sentamo tries. Session ids follow the order the
        // pages connect in.
        QVERIFY(first.open(54466));
        QVERIFY(second.open(54466));
        const QJsonObject a = pluginInfo(first);
        const QJsonObject b = pluginInfo(second);
        QCOMPARE(a.value("MsgID").toString(), QStringLiteral("info"));
        const QJsonArray args = a.value("Args").toArray();
        // The plug-in receives the session id, its link's server path under the runtime folder,
        // the bin's x64 folder, and two empty arguments.
        QCOMPARE(args.size(), 5);
        QCOMPARE(args.at(0).toString(), QStringLiteral("1"));
        QVERIFY(args.at(1).toString().startsWith(sentamo.runtimeFolder()));
        QVERIFY(args.at(1).toString().endsWith("/PluginServer"));
        QCOMPARE(args.at(2).toString(), sentamo.bin().filePath("x64"));
        QCOMPARE(args.at(3).toString(), QString());
        QCOMPARE(args.at(4).toString(), QString());
        QCOMPARE(b.value("Args").toArray().at(0).toString(), QStringLiteral("2"));
        // Different Pids show that each session got a plug-in process of its own.
        QVERIFY(a.value("Pid").toVariant().toLongLong() != b.value("Pid").toVariant().toLongLong());
    }

    void payloadsBothWays()
    {
        SentamoRunner sentamo;
        QVERIFY(sentamo.usePlugin(standIn()));
        QVERIFY(sentamo.start());
        PageClient page;
        QVERIFY(page.open(54466));

        // Page -> plug-in -> page: the stand-in echoes each request unchanged.
        for (int size : {125, 126, 65535, 65536 + 4464, 5 * 1024 * 1024}) {
            const QByteArray request = paddedRequest(size);
            QCOMPARE(request.size(), size);
            page.send(request);
            QCOMPARE(page.next().toUtf8(), request);
        }
        // The filler mixes 2-, 3- and 4-byte UTF-8 characters, so the 'y' loop has to close the
        // gap.
        const QByteArray unicode = paddedRequest(3000, QString::fromUtf8("Grüße 视频 🎥"));
        page.send(unicode);
        QCOMPARE(page.next().toUtf8(), unicode);

        // Plug-in -> page: payloads of exact sizes, the empty one included.
        for (int size : {0, 125, 126, 65535, 5 * 1024 * 1024}) {
            page.send(QStringLiteral("{\"MainType\":1000,\"Size\":%1}").arg(size).toUtf8());
            const QString text = page.next(20000);
            QVERIFY(!text.isNull());
            // QString::size() counts UTF-16 units, which equals the byte count only for
            // single-byte characters.
            QCOMPARE(text.size(), size);
        }
    }

    // Every message is answered: a text that is no request goes to the plug-in, which answers
    // it (the stand-in echoes it); one too long for the plug-in link is answered by Sentamo.
    void everyMessageIsAnswered()
    {
        SentamoRunner sentamo;
        QVERIFY(sentamo.usePlugin(standIn()));
        QVERIFY(sentamo.start());
        PageClient page;
        QVERIFY(page.open(54466));
        // Neither text is a JSON object, yet each reaches the plug-in and comes back unchanged.
        for (const QByteArray& text : {QByteArray("not json"), QByteArray("[1,2]")}) {
            page.send(text);
            QCOMPARE(page.next().toUtf8(), text);
        }
        // The longest payload a pipe frame takes passes through. One byte more is answered by
        // Sentamo with Ret 1016, echoing the 4, 1 and 9 of paddedRequest's head.
        const QByteArray longest = paddedRequest(kPipeFrameMaxPayload);
        page.send(longest);
        QCOMPARE(page.next(30000).toUtf8(), longest);
        page.send(paddedRequest(kPipeFrameMaxPayload + 1));
        QCOMPARE(objectOf(page.next(30000)),
                 objectOf(R"({"Msg":4,"SubMsg":1,"MsgID":9,"Ret":1016})"));
        // An over-long text whose JSON is an array has no fields to echo, so they come back null.
        page.send(QByteArray(kPipeFrameMaxPayload + 1, ' ') + "[]");
        QCOMPARE(objectOf(page.next(30000)),
                 objectOf(R"({"Msg":null,"SubMsg":null,"MsgID":null,"Ret":1016})"));
    }

    void keyAnswerEncryptsTheSessionBothWays()
    {
        SentamoRunner sentamo;
        // Exactly 16 bytes, so cipherArguments uses it without padding.
        const QByteArray key = "Key<with>~odd!16";
        sentamo.environment().insert("STANDIN_KEY", QString::fromLatin1(key));
        QVERIFY(sentamo.usePlugin(standIn()));
        QVERIFY(sentamo.start());
        PageClient page, other;
        QVERIFY(page.open(54466));
        QVERIFY(other.open(54466));

        page.send("{\"MainType\":32,\"SubType\":0,\"MsgID\":5}");
        const QJsonObject keyAnswer = objectOf(page.next()); // the key itself comes in plain text
        QCOMPARE(keyAnswer.value("Msg").toInt(), 32);
        QCOMPARE(keyAnswer.value("key").toObject().value("key").toString().toLatin1(), key);

        for (int size : {40, 16 * 1024, 70000}) {
            const QByteArray request = paddedRequest(size);
            page.send(encryptForPage(request, key));
            const QString reply = page.next();
            // An encrypted reply is Base64, which never starts with '{'.
            QVERIFY(!reply.startsWith('{'));
            QCOMPARE(decryptFromSentamo(reply, key), request);
        }

        // Base64 that does not decrypt is no request: the page hears so, encrypted.
        page.send("QUJD");
        QCOMPARE(objectOf(QString::fromUtf8(decryptFromSentamo(page.next(), key))),
                 objectOf(R"({"Msg":null,"SubMsg":null,"MsgID":null,"Ret":1016})"));

        // On an encrypted session even the host's own families go to the plug-in.
        const QByteArray autoTest = "{\"MainType\":301,\"SubType\":0,\"MsgID\":6}";
        page.send(encryptForPage(autoTest, key));
        QCOMPARE(decryptFromSentamo(page.next(), key), autoTest);

        // The other session stays plain.
        const QByteArray plain = paddedRequest(60);
        other.send(plain);
        QCOMPARE(other.next().toUtf8(), plain);
    }

    void keyAnswerWithoutKeyLeavesTheSessionPlain()
    {
        SentamoRunner sentamo;
        // An empty key still gets a Msg 32 answer, but the next request and its reply stay plain.
        sentamo.environment().insert("STANDIN_KEY", QString());
        QVERIFY(sentamo.usePlugin(standIn()));
        QVERIFY(sentamo.start());
        PageClient page;
        QVERIFY(page.open(54466));
        page.send("{\"MainType\":32,\"SubType\":0,\"MsgID\":5}");
        QCOMPARE(objectOf(page.next()).value("Msg").toInt(), 32);
        const QByteArray plain = paddedRequest(60);
        page.send(plain);
        QCOMPARE(page.next().toUtf8(), plain);
    }

    void closingThePageEndsItsPlugin()
    {
        SentamoRunner sentamo;
        QVERIFY(sentamo.usePlugin(standIn()));
        QVERIFY(sentamo.start());
        PageClient page, other;
        QVERIFY(page.open(54466));
        QVERIFY(other.open(54466));
        const qint64 pid = pluginInfo(page).value("Pid").toVariant().toLongLong();
        QVERIFY(pid > 0);
        page.close();
        // Closing the page makes Sentamo end that session's plug-in process.
        QVERIFY(processGone(pid));
        // The remaining session keeps id 2, so closing session 1 renumbers nothing.
        QCOMPARE(pluginInfo(other).value("Args").toArray().at(0).toString(), QStringLiteral("2"));
    }

    void malformedFrameEndsOnlyItsOwnLink()
    {
        SentamoRunner sentamo;
        QVERIFY(sentamo.usePlugin(standIn()));
        QVERIFY(sentamo.start());
        PageClient broken, healthy;
        QVERIFY(broken.open(54466));
        QVERIFY(healthy.open(54466));
        const qint64 pid = pluginInfo(broken).value("Pid").toVariant().toLongLong();
        broken.send("{\"MainType\":1002}");
        QVERIFY(processGone(pid)); // its link was closed, so the plug-in ended
        const QByteArray probe = paddedRequest(200);
        healthy.send(probe);
        QCOMPARE(healthy.next().toUtf8(), probe);
    }

    // With no descriptor left as its plug-in connects, the local server cannot take the
    // connection (Qt then closes the server): that session's page is told, and the next
    // session's plug-in connects again.
    void pluginLinkListensAgainAfterRunningOutOfDescriptors()
    {
        SentamoRunner sentamo;
        const QString gate = sentamo.runtimeFolder() + "/open-gate";
        sentamo.environment().insert("STANDIN_CONNECT_AFTER_FILE", gate);
        QVERIFY(sentamo.usePlugin(standIn()));
        QVERIFY(sentamo.start());
        const qint64 pid = sentamo.process().process().processId();

        PageClient starved;
        QVERIFY(starved.open(54466));
        rlimit usual{};
        QCOMPARE(::prlimit(pid_t(pid), RLIMIT_NOFILE, nullptr, &usual), 0);
        // The soft limit becomes the lowest free descriptor, so the next accept finds no number
        // left. The hard limit is kept so the usual limit can be restored.
        const rlimit none{rlim_t(settledLowestFreeDescriptor(pid)), usual.rlim_max};
        QCOMPARE(::prlimit(pid_t(pid), RLIMIT_NOFILE, &none, nullptr), 0);
        // The temporary QFile creates the empty gate file and closes it when it goes out of scope.
        QFile(gate).open(QIODevice::WriteOnly);
        QVERIFY(starved.waitForClose(2 * 10000));
        // The limit is restored before the next session, whose plug-in must connect again.
        QCOMPARE(::prlimit(pid_t(pid), RLIMIT_NOFILE, &usual, nullptr), 0);

        PageClient next;
        QVERIFY(next.open(54466));
        const QByteArray probe = paddedRequest(200);
        next.send(probe);
        QCOMPARE(next.next().toUtf8(), probe);
    }

    void foreignProcessCannotTakeTheLink()
    {
        SentamoRunner sentamo;
        const QString gate = sentamo.runtimeFolder() + "/open-gate";
        sentamo.environment().insert("STANDIN_CONNECT_AFTER_FILE", gate);
        QVERIFY(sentamo.usePlugin(standIn()));
        QVERIFY(sentamo.start());

        PageClient page;
        QVERIFY(page.open(54466));
        // While Sentamo waits for the plug-in it started, a stranger connects first.
        QLocalSocket stranger;
        // Matches the "/PluginServer" ending checked in the plug-in's arguments.
        const QString server = sentamo.runtimeFolder() + "/Sentamo/PluginServer";
        // Retried every 100 ms until Sentamo's local server listens.
        QVERIFY(waitUntil([&] {
            stranger.connectToServer(server);
            return stranger.waitForConnected(100);
        }));
        QFile(gate).open(QIODevice::WriteOnly);

        // The plug-in Sentamo started still becomes session 1, though the stranger connected
        // first.
        QCOMPARE(pluginInfo(page).value("Args").toArray().at(0).toString(), QStringLiteral("1"));
        QVERIFY(stranger.state() == QLocalSocket::UnconnectedState ||
                stranger.waitForDisconnected(5000));
        // The stranger is disconnected without having received a single byte.
        QCOMPARE(stranger.bytesAvailable(), 0);
    }

    void refusedOriginStartsNoSession_data()
    {
        QTest::addColumn<QString>("origin");
        QTest::addColumn<bool>("accepted");
        // A missing origin, any 127.x address, localhost in any case, and [::1] are accepted with
        // any port. A configured origin is accepted only with its exact port, so the default-port
        // form is refused, as is the literal "null" a file page sends.
        QTest::newRow("no origin") << QString() << true;
        QTest::newRow("loopback") << "http://127.0.0.1:8080" << true;
        QTest::newRow("loopback range") << "https://127.9.8.7" << true;
        QTest::newRow("localhost") << "http://LocalHost:3000" << true;
        QTest::newRow("ipv6 loopback") << "http://[::1]:80" << true;
        QTest::newRow("configured") << "https://portal.example.com:8443" << true;
        QTest::newRow("foreign") << "http://evil.example" << false;
        QTest::newRow("configured host, other port") << "https://portal.example.com" << false;
        QTest::newRow("file page") << "null" << false;
    }

    void refusedOriginStartsNoSession()
    {
        QFETCH(QString, origin);
        QFETCH(bool, accepted);
        SentamoRunner sentamo;
        // Written before start() so that Sentamo reads the allowed origin when it starts.
        QVERIFY(sentamo.bin().writeFile(
            "ClientCfg.ini", "[Security]\nAllowedOrigins=https://portal.example.com:8443\n"));
        QVERIFY(sentamo.usePlugin(standIn()));
        QVERIFY(sentamo.start());
        PageClient page(origin);
        QCOMPARE(page.open(54466), accepted);
        // A refused page takes no session id: the next page is session 1.
        PageClient next;
        QVERIFY(next.open(54466));
        // Only accepted pages take a session id.
        QCOMPARE(pluginInfo(next).value("Args").toArray().at(0).toString(),
                 accepted ? QStringLiteral("2") : QStringLiteral("1"));
    }

    void busyPortMovesToTheNext()
    {
        QTcpServer squatter;
        // The squatter holds 54466, so Sentamo has to move to 54467, where the runner is told to
        // expect it.
        QVERIFY(squatter.listen(QHostAddress::LocalHost, 54466));
        SentamoRunner sentamo;
        QVERIFY(sentamo.usePlugin(standIn()));
        QVERIFY(sentamo.start(54467));
        PageClient page;
        QVERIFY(page.open(54467));
        QCOMPARE(pluginInfo(page).value("Args").toArray().at(0).toString(), QStringLiteral("1"));
    }

    void allPortsBusyEndsSentamo()
    {
        QList<QTcpServer*> squatters;
        for (quint16 port = 54466; port <= 54475; ++port) {
            // Parented to the test object, so the squatters are freed even when a QVERIFY returns
            // early.
            squatters << new QTcpServer(this);
            QVERIFY(squatters.last()->listen(QHostAddress::LocalHost, port));
        }
        SentamoRunner sentamo;
        // Started by hand rather than through start(), so the test can wait for Sentamo to exit.
        sentamo.process().setEnvironment(sentamo.environment());
        QVERIFY(
            sentamo.process().start(sentamo.bin().filePath("Sentamo"), {}, sentamo.bin().path()));
        QVERIFY(sentamo.process().waitForExit());
        QVERIFY(sentamo.process().process().exitCode() != 0);
        // With all ten ports from 54466 to 54475 taken, Sentamo exits with a nonzero code and says
        // why.
        QVERIFY(sentamo.process().allStandardError().contains("create websocket server fail"));
        qDeleteAll(squatters);
    }
};

QTEST_GUILESS_MAIN(TestSentamoSessions)
#include "tst_sentamo_sessions.moc"
