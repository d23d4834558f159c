#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <QDir>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpSocket>
#include <QTimer>
#include <QtTest>

#include "GeneralTestKit.h"
#include "host/core/DescriptorLimit.h"
#include "tests/support/TestPaths.h"

// A client of the hand-made server is a page's origin at an address.
struct Client {
    QByteArray origin; // none when empty
    QHostAddress address = QHostAddress::LocalHost;
};
Q_DECLARE_METATYPE(Client)

// The web-package check that loads of the page's script wait for, held until the test lets it
// end. The check reads the installed version text to its end, and that text is a pipe that the
// test keeps open: this wait has no time-out, unlike the check's waits on the web-file server.
class HeldPackageCheck
{
public:
    HeldPackageCheck() = default;
    HeldPackageCheck(const HeldPackageCheck&) = delete;
    HeldPackageCheck& operator=(const HeldPackageCheck&) = delete;
    ~HeldPackageCheck()
    {
        if (m_nPipe >= 0)
            ::close(m_nPipe);
    }

    // Makes the version text of the style "Web" below `root` such a pipe.
    bool hold(const QString& root)
    {
        m_strPath = root + QStringLiteral("/Web/WebVersion.txt");
        QDir().mkpath(root + QStringLiteral("/Web"));
        QFile::remove(m_strPath);
        if (::mkfifo(QFile::encodeName(m_strPath).constData(), 0600) != 0)
            return false;
        m_strPath = QFileInfo(m_strPath).canonicalFilePath();
        // Open for both: the check's open does not wait for a writer, and its read waits for
        // this end to close.
        m_nPipe = ::open(QFile::encodeName(m_strPath).constData(), O_RDWR | O_CLOEXEC);
        return m_nPipe >= 0;
    }

    // Once the check of process `pid` reads the version text, lets it read "Version:V1.0" and
    // end; later checks read the same from a plain file. False when the check never read it.
    bool release(qint64 pid)
    {
        if (!waitUntil([&] { return isRead(pid); }))
            return false;
        const QByteArray text = "Version:V1.0\n";
        QFile plain(m_strPath + QStringLiteral(".plain"));
        if (!plain.open(QIODevice::WriteOnly) || plain.write(text) != text.size())
            return false;
        plain.close();
        const bool replaced = ::rename(QFile::encodeName(plain.fileName()).constData(),
                                       QFile::encodeName(m_strPath).constData()) == 0;
        const bool written = ::write(m_nPipe, text.constData(), size_t(text.size())) == text.size();
        ::close(m_nPipe);
        m_nPipe = -1;
        return replaced && written;
    }

private:
    bool isRead(qint64 pid) const
    {
        const QDir descriptors(QStringLiteral("/proc/%1/fd").arg(pid));
        for (const QFileInfo& entry : descriptors.entryInfoList(QDir::System)) {
            if (entry.symLinkTarget() == m_strPath)
                return true;
        }
        return false;
    }

    QString m_strPath;
    int m_nPipe = -1;
};

// One slow client, hanging relay target or web-file server, or oversized answer of the
// hand-made server's HTTP side costs nobody else time and Sentamo no memory. Times are taken
// over the test's own connections, so they are Sentamo's, not a program's start.
class TestGeneralIsolation : public QObject
{
    Q_OBJECT

private:
    // Far above a request's own handling (milliseconds), far below what a stalled client or
    // target used to cost the others (seconds each).
    static constexpr int kPromptMs = 2000;
    // What a command may take beside clients that are refused (who used to hold it up for
    // seconds), or a command or an upgrade while the web-package check is held (which used to
    // hold them up until it ended).
    static constexpr int kAtOnceMs = 1000;
    // A request may wait for a trickling client's place for up to HttpIntake::kShedAfterMs;
    // it used to wait for their deadline (8 to 10 s).
    static constexpr int kBehindTricklersMs = 3000;
    // Sentamo's memory may move this much while it refuses an endless answer.
    static constexpr qint64 kMemorySlack = 32 * 1024 * 1024;

    // A relay target: prints each request it gets, so a test can wait until its targets are
    // being asked, and holds "/hold" until the test releases it.
    PythonPeer m_peer;
    // A relay's "Time" for the longest wait there is (60 s): relays that hold their places must
    // keep them however long a busy machine takes to send the rest.
    static constexpr int kLongestRelayMs = 61000;

    QString peerUrl(const QString& path) const
    {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(m_peer.port()).arg(path);
    }

    int timesAsked(const QByteArray& line) { return m_peer.allStandardOutput().count(line + "\n"); }

    // Waits until the target has been asked `times` more times than `before` for "/hold", while
    // none of `relays` is answered; false, and why, otherwise.
    bool targetHolds(int before, int times, const QList<QTcpSocket*>& relays, QString& why)
    {
        auto answered = [&relays] {
            return std::find_if(relays.begin(), relays.end(), [](QTcpSocket* relay) {
                return relay->state() == QAbstractSocket::UnconnectedState;
            });
        };
        waitUntil([&] {
            return timesAsked("POST /hold") >= before + times || answered() != relays.end();
        });
        const int asked = timesAsked("POST /hold") - before;
        if (answered() != relays.end())
            why = QStringLiteral("a relay was answered before its target held it: ") +
                  QString::fromLatin1((*answered())->readAll());
        else if (asked < times)
            why = QStringLiteral("the target was asked %1 times of %2").arg(asked).arg(times);
        return why.isEmpty();
    }

    // Lets the target answer every relay it holds.
    void releaseHeldRelays() { m_peer.process().write("release\n"); }

    QByteArray relayRequest(const QString& path, int timeMs) const
    {
        const QJsonObject request{
            {"MainType", 202}, {"Url", peerUrl(path)}, {"Req", "{\"a\":1}"}, {"Time", timeMs}};
        return QJsonDocument(request).toJson(QJsonDocument::Compact);
    }

    // Sends a request on a connection of its own; its answer is read once the server has
    // closed the connection (answerOf). The request is out when this returns: a connection that
    // waited for the test's event loop to send it could look idle to the server and be dropped.
    QTcpSocket* sendRequest(const QByteArray& request, const Client& from = Client())
    {
        auto* client = new QTcpSocket(this);
        client->bind(from.address);
        client->connectToHost(QHostAddress::LocalHost, HandMadeSentamo::kHttpPort);
        client->waitForConnected(kTestWaitMs);
        client->write(request);
        client->flush();
        return client;
    }

    QTcpSocket* sendRelay(const QString& path, int timeMs, const Client& from = Client())
    {
        const QByteArray body = relayRequest(path, timeMs);
        const QByteArray origin =
            from.origin.isEmpty() ? QByteArray() : "Origin: " + from.origin + "\r\n";
        return sendRequest("POST /Cmd-WebLocalCtrl HTTP/1.1\r\nHost: 127.0.0.1\r\n" + origin +
                               "Content-Type: application/json\r\nContent-Length: " +
                               QByteArray::number(body.size()) + "\r\n\r\n" + body,
                           from);
    }

    QTcpSocket* sendLoad(const Client& from = Client())
    {
        const QByteArray origin =
            from.origin.isEmpty() ? QByteArray() : "Origin: " + from.origin + "\r\n";
        return sendRequest("GET /common.js HTTP/1.1\r\nHost: 127.0.0.1\r\n" + origin + "\r\n",
                           from);
    }

    // Four clients that are one program under four names: four origins, or four loopback
    // addresses.
    static void addManyNamesRows()
    {
        QTest::addColumn<QList<Client>>("names");
        QList<Client> origins;
        QList<Client> addresses;
        for (int i = 0; i < 4; ++i) {
            origins << Client{"http://127.0.0.1:" + QByteArray::number(9000 + i)};
            addresses << Client{QByteArray(),
                                QHostAddress(QStringLiteral("127.0.0.%1").arg(2 + i))};
        }
        QTest::newRow("origins") << origins;
        QTest::newRow("addresses") << addresses;
    }

    // A relay of a page that holds no waiting place is relayed at once.
    void anotherPagesRelayGoesThrough()
    {
        HttpReply otherPage;
        const qint64 otherMs = timed([&] {
            otherPage = answerOf(sendRelay("/echo", 10000, Client{"http://127.0.0.1:8080"}));
        });
        QCOMPARE(QJsonDocument::fromJson(otherPage.body).object().value("body").toString(),
                 QStringLiteral("{\"a\":1}"));
        QVERIFY2(otherMs < kPromptMs, qPrintable(QString::number(otherMs)));
    }

    static HttpReply answerOf(QTcpSocket* client)
    {
        waitUntil([client] { return client->state() == QAbstractSocket::UnconnectedState; });
        return HttpReply::parse(client->readAll());
    }

    static HttpReply pageOverSocket()
    {
        return HttpReply::parse(
            rawExchange({"GET /index.html HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"}));
    }

    // Hands each client's answer to `take` as the server closes its connection (not when the
    // test deletes it).
    void readAnswersOf(const QList<QTcpSocket*>& clients,
                       const std::function<void(const HttpReply&)>& take)
    {
        for (QTcpSocket* client : clients)
            connect(client, &QTcpSocket::disconnected, this, [client, take] {
                if (client->isOpen())
                    take(HttpReply::parse(client->readAll()));
            });
    }

    static int retOf(const HttpReply& reply)
    {
        return QJsonDocument::fromJson(reply.body).object().value("Ret").toInt(-1);
    }

    // A client that asks for a file and then takes none of it: its receive window is small,
    // so the reply fills the connection at once. The socket, or -1.
    static int requestWithoutReading(const QByteArray& path)
    {
        const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int window = 4096;
        ::setsockopt(client, SOL_SOCKET, SO_RCVBUF, &window, sizeof window);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(HandMadeSentamo::kHttpPort);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const QByteArray request = "GET " + path + " HTTP/1.1\r\nHost: x\r\n\r\n";
        if (::connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            ::send(client, request.constData(), size_t(request.size()), 0) != request.size()) {
            ::close(client);
            return -1;
        }
        return client;
    }

    // Sentamo with an installed script "old script", whose web-file server never answers and
    // whose web-package check is held until the test releases it.
    static bool startWithHeldCheck(HandMadeSentamo& sentamo, PythonPeer& files,
                                   const QString& servedFolder, HeldPackageCheck& check)
    {
        return check.hold(sentamo.root()) && sentamo.writeFile("Web/common.js", "old script") &&
               files.start(TestPaths::fixture("web_file_peer.py"),
                           {"--root", servedFolder, "--stall", "/", "--log"}) &&
               sentamo.writeFile("app/SentamoVersion.ini",
                                 QStringLiteral("[Tool]\nwebFileAddr=http://127.0.0.1:%1/files\n")
                                     .arg(files.port())
                                     .toUtf8()) &&
               sentamo.start();
    }

    static void commandAndUpgradeAreAnsweredAtOnce()
    {
        HttpReply port;
        const qint64 commandMs = timed([&] { port = commandOverSocket("{\"MainType\":99}"); });
        QCOMPARE(QJsonDocument::fromJson(port.body).object().value("port").toInt(), 54466);
        QVERIFY2(commandMs < kAtOnceMs, qPrintable(QString::number(commandMs)));
        RawWebSocket session;
        bool upgraded = false;
        const qint64 upgradeMs = timed([&] { upgraded = session.open(); });
        QVERIFY(upgraded);
        QVERIFY2(upgradeMs < kAtOnceMs, qPrintable(QString::number(upgradeMs)));
    }

    static int openDescriptors(qint64 pid)
    {
        return QDir(QStringLiteral("/proc/%1/fd").arg(pid)).entryList(QDir::System).size();
    }

    // The test's own connections need more descriptors than a usual soft limit allows.
    static bool allowDescriptors(rlim_t wanted)
    {
        rlimit limit{};
        if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_max < wanted)
            return false;
        limit.rlim_cur = limit.rlim_max;
        return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
    }

    static qint64 timed(const std::function<void()>& work)
    {
        QElapsedTimer clock;
        clock.start();
        work();
        return clock.elapsed();
    }

private slots:
    void initTestCase() { QVERIFY(m_peer.start(TestPaths::fixture("relay_target.py"), {})); }

    void idleAndTricklingClientsDelayNoCommand()
    {
        HandMadeSentamo sentamo;
        QVERIFY(sentamo.start());

        QList<QTcpSocket*> slowClients;
        for (int i = 0; i < 20; ++i) {
            slowClients << new QTcpSocket(this);
            slowClients.last()->connectToHost(QHostAddress::LocalHost, HandMadeSentamo::kHttpPort);
            QVERIFY(slowClients.last()->waitForConnected(5000));
        }
        // Half of them send a byte of a request now and then, the others nothing at all.
        const QByteArray request = "POST /Cmd-WebLocalCtrl HTTP/1.1\r\nContent-Length: 200\r\n";
        int sent = 0;
        QTimer trickle;
        connect(&trickle, &QTimer::timeout, [&] {
            for (int i = 0; i < 10; ++i)
                slowClients.at(i)->write(request.mid(sent % request.size(), 1));
            ++sent;
        });
        trickle.start(500);

        for (int round = 0; round < 3; ++round) {
            HttpReply reply;
            const qint64 elapsed = timed([&] { reply = commandOverSocket("{\"MainType\":99}"); });
            QCOMPARE(QJsonDocument::fromJson(reply.body).object().value("port").toInt(), 54466);
            QVERIFY2(elapsed < kPromptMs, qPrintable(QString::number(elapsed)));
        }
        qDeleteAll(slowClients);
    }

    // More clients trickle their requests than the server reads at once: while they wait, each
    // newcomer takes the place of the request read longest, and is answered at once.
    void tricklingClientsBeyondThePlacesDelayNoRequest()
    {
        HandMadeSentamo sentamo;
        QVERIFY(sentamo.writeFile("Web/index.html", "<html>page</html>"));
        QVERIFY(sentamo.start());
        ChildProcess trickling;
        QVERIFY(startSlowClients(trickling, {"trickle", "300"}));
        for (int round = 0; round < 5; ++round) {
            HttpReply page;
            const qint64 pageMs = timed([&] { page = pageOverSocket(); });
            QCOMPARE(page.body, QByteArray("<html>page</html>"));
            QVERIFY2(pageMs < kBehindTricklersMs, qPrintable(QString::number(pageMs)));
            HttpReply port;
            const qint64 commandMs = timed([&] { port = commandOverSocket("{\"MainType\":99}"); });
            QCOMPARE(QJsonDocument::fromJson(port.body).object().value("port").toInt(), 54466);
            QVERIFY2(commandMs < kBehindTricklersMs, qPrintable(QString::number(commandMs)));
        }
    }

    // A command with a body of nearly the largest size, sent over a slow link in about three
    // seconds, is carried out whether the places are free or clients that trickle take them
    // all and wait for more: they give way, an upload under way does not.
    void slowUploadIsCarriedOut_data()
    {
        QTest::addColumn<int>("tricklers");
        QTest::newRow("places free") << 0;
        QTest::newRow("beside trickling clients") << 300;
    }

    void slowUploadIsCarriedOut()
    {
        QFETCH(int, tricklers);
        HandMadeSentamo sentamo;
        QVERIFY(sentamo.start());
        ChildProcess trickling;
        if (tricklers > 0)
            QVERIFY(startSlowClients(trickling, {"trickle", QString::number(tricklers)}));
        const QByteArray body = "{\"MainType\":99,\"Pad\":\"" + QByteArray(190 * 1024, 'x') + "\"}";
        const QByteArray request = "POST /Cmd-WebLocalCtrl HTTP/1.1\r\nContent-Length: " +
                                   QByteArray::number(body.size()) + "\r\n\r\n" + body;
        QList<QByteArray> pieces;
        for (int at = 0; at < request.size(); at += 6 * 1024)
            pieces << request.mid(at, 6 * 1024);
        const HttpReply reply = HttpReply::parse(rawExchange(pieces, 100));
        QCOMPARE(reply.status, 200);
        QCOMPARE(QJsonDocument::fromJson(reply.body).object().value("port").toInt(), 54466);
    }

    // Refused clients are answered and drained without a thread, so commands never wait for
    // them, not even when hundreds are refused at once.
    void refusedClientsDelayNoCommand_data() { addRefusedClientRows(); }

    void refusedClientsDelayNoCommand()
    {
        QFETCH(QString, mode);
        QFETCH(int, count);
        const qint64 slowest = slowestCommandBesideRefusedClients(mode, count, commandOverSocket);
        QVERIFY2(slowest >= 0 && slowest < kAtOnceMs, qPrintable(QString::number(slowest)));
    }

    // More clients than the pool has threads ask for a large file and read none of it: the
    // files must not take the threads that answer commands, and each stalled reply must be
    // given up once its client has taken nothing for a while.
    void clientsThatStopReadingFilesDelayNoCommand()
    {
        HandMadeSentamo sentamo;
        QVERIFY(sentamo.writeFile("Web/large.bin", QByteArray(16 * 1024 * 1024, 'x')));
        QVERIFY(sentamo.start());
        const qint64 pid = sentamo.process().process().processId();
        const int socketsBefore = openSockets(pid);

        QList<int> stalled;
        for (int i = 0; i < 12; ++i) {
            stalled << requestWithoutReading("/large.bin");
            QVERIFY(stalled.last() >= 0);
        }
        for (int round = 0; round < 3; ++round) {
            HttpReply reply;
            const qint64 elapsed = timed([&] { reply = commandOverSocket("{\"MainType\":99}"); });
            QCOMPARE(QJsonDocument::fromJson(reply.body).object().value("port").toInt(), 54466);
            QVERIFY2(elapsed < kPromptMs, qPrintable(QString::number(elapsed)));
        }
        QVERIFY2(waitUntil([&] { return openSockets(pid) <= socketsBefore; }),
                 qPrintable(QString::number(openSockets(pid))));
        for (int client : stalled)
            ::close(client);
    }

    // Each relay waits for its own target only, and every one is answered: the hanging ones
    // with the time-out once their own time is up.
    void hangingRelayTargetsDelayNoOtherRelay()
    {
        HandMadeSentamo sentamo;
        QVERIFY(sentamo.writeFile("Web/index.html", "<html>page</html>"));
        QVERIFY(sentamo.start());
        const int before = timesAsked("POST /hold");
        QList<QTcpSocket*> hanging;
        for (int i = 0; i < 20; ++i)
            hanging << sendRelay("/hold", 8000);
        QString why;
        QVERIFY2(targetHolds(before, 20, hanging, why), qPrintable(why));

        HttpReply relayed;
        const qint64 relayMs =
            timed([&] { relayed = commandOverSocket(relayRequest("/echo", 10000)); });
        QCOMPARE(QJsonDocument::fromJson(relayed.body).object().value("body").toString(),
                 QStringLiteral("{\"a\":1}"));
        QVERIFY2(relayMs < kPromptMs, qPrintable(QString::number(relayMs)));

        HttpReply page;
        const qint64 pageMs = timed([&] { page = pageOverSocket(); });
        QCOMPARE(page.body, QByteArray("<html>page</html>"));
        QVERIFY2(pageMs < kPromptMs, qPrintable(QString::number(pageMs)));

        for (QTcpSocket* client : hanging)
            QCOMPARE(retOf(answerOf(client)), 7);
        qDeleteAll(hanging);
    }

    // Relays wait without a thread each, but not without limit, and each client has a share of
    // its own: one more than a client's share is answered at once, while another page's relay
    // still goes through; once the others are over, the first client's relays work again.
    void oneClientsWaitingRelaysTakeNoOtherClientsPlace()
    {
        constexpr int kShare = 128;
        HandMadeSentamo sentamo;
        QVERIFY(sentamo.start());
        // A few at a time, so that the requests handed on at once stay far below their bound.
        constexpr int kBatch = 16;
        const int before = timesAsked("POST /hold");
        QList<QTcpSocket*> hanging;
        const auto closeHanging = qScopeGuard([&hanging] { qDeleteAll(hanging); });
        while (hanging.size() < kShare) {
            for (int i = 0; i < kBatch; ++i)
                hanging << sendRelay("/hold", kLongestRelayMs);
            QString why;
            QVERIFY2(targetHolds(before, hanging.size(), hanging, why), qPrintable(why));
        }

        HttpReply refused;
        const qint64 refusedMs =
            timed([&] { refused = commandOverSocket(relayRequest("/echo", 10000)); });
        QCOMPARE(retOf(refused), 11);
        QVERIFY2(refusedMs < kPromptMs, qPrintable(QString::number(refusedMs)));

        // Another page of the same computer is another client.
        anotherPagesRelayGoesThrough();
        if (QTest::currentTestFailed())
            return;

        releaseHeldRelays();
        for (QTcpSocket* client : hanging)
            QCOMPARE(answerOf(client).body.trimmed(), QByteArray("held"));
        const HttpReply relayed = command(relayRequest("/echo", 10000));
        QCOMPARE(QJsonDocument::fromJson(relayed.body).object().value("body").toString(),
                 QStringLiteral("{\"a\":1}"));
    }

    void clientsUnderManyNamesLeaveAnotherPageARelay_data() { addManyNamesRows(); }

    // One program takes every waiting place under four names; another page's relay still goes
    // through at once, and the relay that waited longest of the name holding most is answered
    // as refused for it.
    void clientsUnderManyNamesLeaveAnotherPageARelay()
    {
        QFETCH(QList<Client>, names);
        constexpr int kShare = 128;
        constexpr int kBatch = 16;
        QVERIFY2(allowDescriptors(4 * kShare * 3 + 1000),
                 "the test needs a higher descriptor limit");
        HandMadeSentamo sentamo;
        QVERIFY(sentamo.start());
        const int before = timesAsked("POST /hold");
        QList<QTcpSocket*> hanging;
        const auto closeHanging = qScopeGuard([&hanging] { qDeleteAll(hanging); });
        for (const Client& name : names) {
            for (int sent = 0; sent < kShare; sent += kBatch) {
                for (int i = 0; i < kBatch; ++i)
                    hanging << sendRelay("/hold", kLongestRelayMs, name);
                QString why;
                QVERIFY2(targetHolds(before, hanging.size(), hanging, why), qPrintable(why));
            }
        }
        QList<int> answered;
        readAnswersOf(hanging, [&answered](const HttpReply& reply) { answered << retOf(reply); });

        anotherPagesRelayGoesThrough();
        if (QTest::currentTestFailed())
            return;
        QVERIFY(waitUntil([&] { return !answered.isEmpty(); }));
        QCOMPARE(answered, QList<int>{11});
    }

    void clientsUnderManyNamesLeaveAnotherPageALoad_data() { addManyNamesRows(); }

    // The same for loads of the page's script that wait for the web-package check: another
    // page's load waits for the check like the others and gets the script, and the load that
    // waited longest of the name holding most is answered 503.
    void clientsUnderManyNamesLeaveAnotherPageALoad()
    {
        QFETCH(QList<Client>, names);
        constexpr int kBound = 256;
        QVERIFY2(allowDescriptors(kBound * 2 + 1000), "the test needs a higher descriptor limit");
        HandMadeSentamo sentamo;
        QTemporaryDir served;
        PythonPeer files;
        HeldPackageCheck check;
        QVERIFY(startWithHeldCheck(sentamo, files, served.path(), check));
        const qint64 pid = sentamo.process().process().processId();
        const int socketsBefore = openSockets(pid);

        QList<QTcpSocket*> loads;
        const auto closeLoads = qScopeGuard([&loads] { qDeleteAll(loads); });
        for (int i = 0; i < kBound; ++i)
            loads << sendLoad(names.at(i % names.size()));
        // Every place is taken once Sentamo holds every load's connection; should the other
        // page's load below come before the last of them, that one finds no place instead.
        QVERIFY(waitUntil([&] { return openSockets(pid) >= socketsBefore + kBound; }));
        QList<HttpReply> answers;
        readAnswersOf(loads, [&answers](const HttpReply& reply) { answers << reply; });

        QTcpSocket* other = sendLoad(Client{"http://127.0.0.1:8080"});
        loads << other;
        // One of the first client's loads is refused at once, while the check is held.
        QVERIFY(waitUntil([&] { return !answers.isEmpty(); }));
        QCOMPARE(answers.first().status, 503);
        QCOMPARE(other->state(), QAbstractSocket::ConnectedState);

        QVERIFY(check.release(pid));
        const HttpReply otherAnswer = answerOf(other);
        QCOMPARE(otherAnswer.status, 200);
        QCOMPARE(otherAnswer.body, QByteArray("old script"));
        QVERIFY(waitUntil([&] { return answers.size() == kBound; }));
        for (const HttpReply& reply : answers.mid(1))
            QCOMPARE(reply.body, QByteArray("old script"));
    }

    void endlessRelayAnswerIsCutOff()
    {
        HandMadeSentamo sentamo;
        QVERIFY(sentamo.start());
        const qint64 pid = sentamo.process().process().processId();
        commandOverSocket(relayRequest("/echo", 5000)); // the relay's own start-up costs are paid
        const qint64 before = residentBytes(pid);

        const HttpReply reply = commandOverSocket(relayRequest("/endless", 20000));
        const QJsonObject answer = QJsonDocument::fromJson(reply.body).object();
        QCOMPARE(answer.value("Ret").toInt(), 1016);
        QVERIFY(!answer.value("ErrorMsg").toString().isEmpty());
        const qint64 after = residentBytes(pid);
        QVERIFY2(after - before < kMemorySlack,
                 qPrintable(QStringLiteral("%1 -> %2").arg(before).arg(after)));
    }

    // While the web-file server never answers, the loads of the page's script share one check
    // and get the installed files when it ends; commands and upgrades meanwhile are answered at
    // once.
    void hangingWebFileServerDelaysNoCommandOrUpgrade()
    {
        HandMadeSentamo sentamo;
        QTemporaryDir served;
        PythonPeer files;
        HeldPackageCheck check;
        QVERIFY(startWithHeldCheck(sentamo, files, served.path(), check));

        QList<QTcpSocket*> loads;
        for (int i = 0; i < 30; ++i)
            loads << sendRequest("GET /common.js HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        QVERIFY(waitUntil([&] { return files.allStandardOutput().contains("WebInfo.txt"); }));

        commandAndUpgradeAreAnsweredAtOnce();
        if (QTest::currentTestFailed())
            return;

        QVERIFY(check.release(sentamo.process().process().processId()));
        for (QTcpSocket* load : loads) {
            const HttpReply reply = answerOf(load);
            QCOMPARE(reply.status, 200);
            QCOMPARE(reply.body, QByteArray("old script"));
        }
        qDeleteAll(loads);
        QCOMPARE(files.allStandardOutput().count("WebInfo.txt"), 1);
    }

    // Loads of the page's script that wait for the web-package check are bounded: those past
    // the bound are answered 503 at once, before the check ends, while commands and upgrades
    // are answered as ever, and the loads that waited get the installed script.
    void loadsBeyondTheBoundAreAnsweredAtOnce()
    {
        constexpr int kLoads = 2000;
        constexpr int kBound = 256;
        QVERIFY2(allowDescriptors(kLoads + 1000), "the test needs a higher descriptor limit");
        HandMadeSentamo sentamo;
        QTemporaryDir served;
        PythonPeer files;
        HeldPackageCheck check;
        QVERIFY(startWithHeldCheck(sentamo, files, served.path(), check));

        // Each load's answer, in the order the answers ended.
        QList<HttpReply> answers;
        QList<QTcpSocket*> loads;
        const auto closeLoads = qScopeGuard([&loads] { qDeleteAll(loads); });
        for (int i = 0; i < kLoads; ++i)
            loads << sendRequest("GET /common.js HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        readAnswersOf(loads, [&answers](const HttpReply& reply) { answers << reply; });
        QVERIFY2(waitUntil([&] { return answers.size() >= kLoads - kBound; }),
                 qPrintable(QString::number(answers.size())));

        commandAndUpgradeAreAnsweredAtOnce();
        if (QTest::currentTestFailed())
            return;

        QVERIFY(check.release(sentamo.process().process().processId()));
        QVERIFY(waitUntil([&] { return answers.size() == kLoads; }));
        const int busy =
            int(std::count_if(answers.begin(), answers.end(),
                              [](const HttpReply& reply) { return reply.status == 503; }));
        QVERIFY2(busy >= kLoads - kBound, qPrintable(QString::number(busy)));
        // Every refusal came before the check ended, and every other load got the script.
        for (int i = 0; i < kLoads; ++i) {
            const HttpReply& reply = answers.at(i);
            QCOMPARE(reply.status, i < busy ? 503 : 200);
            if (i >= busy)
                QCOMPARE(reply.body, QByteArray("old script"));
        }
    }

    // With all its descriptors taken, Sentamo answers what it can, and both endpoints accept
    // again once descriptors are free.
    void runningOutOfDescriptorsStopsNoEndpoint()
    {
        HandMadeSentamo sentamo;
        QVERIFY(sentamo.start());
        const qint64 pid = sentamo.process().process().processId();
        // Room for a few clients above what Sentamo keeps for its own threads and files.
        const rlim_t cap = rlim_t(openDescriptors(pid) + kDescriptorHeadroom + 40);
        const rlimit low{cap, cap};
        QCOMPARE(::prlimit(pid_t(pid), RLIMIT_NOFILE, &low, nullptr), 0);

        QList<QTcpSocket*> idle;
        for (quint16 port : {HandMadeSentamo::kHttpPort, HandMadeSentamo::kWebSocketPort}) {
            for (int i = 0; i < 60; ++i) {
                idle << new QTcpSocket(this);
                idle.last()->connectToHost(QHostAddress::LocalHost, port);
            }
        }
        QVERIFY(waitUntil([&] { return openDescriptors(pid) >= int(cap) - kDescriptorHeadroom; }));
        // Meanwhile a command is answered at once, busy or not.
        HttpReply meanwhile;
        const qint64 meanwhileMs =
            timed([&] { meanwhile = commandOverSocket("{\"MainType\":99}"); });
        QVERIFY2(meanwhileMs < kPromptMs, qPrintable(QString::number(meanwhileMs)));
        QVERIFY2(meanwhile.status == 503 || meanwhile.status == 200, meanwhile.raw.constData());

        qDeleteAll(idle);
        QVERIFY(
            waitUntil([&] { return openDescriptors(pid) < int(cap) - kDescriptorHeadroom - 20; }));
        const HttpReply port = command("{\"MainType\":99}");
        QCOMPARE(QJsonDocument::fromJson(port.body).object().value("port").toInt(), 54466);
        for (quint16 endpoint : {HandMadeSentamo::kWebSocketPort, HandMadeSentamo::kHttpPort}) {
            RawWebSocket session;
            QVERIFY(session.open(QByteArray(), endpoint));
            const QByteArray probe = "{\"MainType\":4,\"MsgID\":1}";
            session.write(RawWebSocket::frame(1, probe));
            QCOMPARE(session.next().payload, probe);
        }
    }

    void oversizedWebPackageIsNotTaken()
    {
        HandMadeSentamo sentamo;
        QVERIFY(sentamo.writeFile("Web/WebVersion.txt", "Version:V1.0\n"));
        QVERIFY(sentamo.writeFile("Web/common.js", "old script"));
        QTemporaryDir served;
        QVERIFY(QDir().mkpath(served.filePath("Web")));
        QFile info(served.filePath("Web/WebInfo.txt"));
        QVERIFY(info.open(QIODevice::WriteOnly));
        info.write("Version: V2.0\r\nMd5: 0123456789abcdef0123456789abcdef\r\n");
        info.close();
        PythonPeer files;
        QVERIFY(files.start(TestPaths::fixture("http_peer.py"),
                            {"--root", served.path(), "--endless", "/files/Web/Web.zip"}));
        QVERIFY(sentamo.writeFile("app/SentamoVersion.ini",
                                  QStringLiteral("[Tool]\nwebFileAddr=http://127.0.0.1:%1/files\n")
                                      .arg(files.port())
                                      .toUtf8()));
        QVERIFY(sentamo.start());
        const qint64 pid = sentamo.process().process().processId();
        const qint64 before = residentBytes(pid);

        const HttpReply reply = curl({"http://127.0.0.1:54455/common.js"});
        QCOMPARE(reply.status, 404);
        QCOMPARE(sentamo.process().process().state(), QProcess::Running);
        const qint64 after = residentBytes(pid);
        QVERIFY2(after - before < kMemorySlack,
                 qPrintable(QStringLiteral("%1 -> %2").arg(before).arg(after)));
        QFile script(sentamo.root() + "/Web/common.js");
        QVERIFY(script.open(QIODevice::ReadOnly));
        QCOMPARE(script.readAll(), QByteArray("old script"));
        QVERIFY(!QFile::exists(sentamo.root() + "/Web.zip"));
    }
};

QTEST_GUILESS_MAIN(TestGeneralIsolation)
#include "tst_general_isolation.moc"
