#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QtTest>

#include "GeneralTestKit.h"
#include "TestXWindow.h"
#include "tests/support/PageClient.h"
#include "tests/support/x11/HangingDisplay.h"
#include "tests/support/x11/XvfbServer.h"

// The hand-made server's settings, ports and failures, each with a Sentamo of its own.
class TestGeneralServer : public QObject
{
    Q_OBJECT

private:
    // Far above a command's own round trip, far below the 3 s a window search waits for a
    // display that never answers.
    static constexpr int kPromptMs = 1000;

    // A command as a page posts it.
    static QByteArray commandRequest(const QByteArray& body)
    {
        return "POST /Cmd-WebLocalCtrl HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
               QByteArray::number(body.size()) + "\r\n\r\n" + body;
    }

    static QJsonObject json(const HttpReply& reply)
    {
        return QJsonDocument::fromJson(reply.body).object();
    }

    static QByteArray listeningTable()
    {
        QFile table("/proc/net/tcp");
        return table.open(QIODevice::ReadOnly) ? table.readAll() : QByteArray();
    }

    // Whether the server has answered the connection or closed it, without reading from it.
    static bool answered(const QTcpSocket& socket)
    {
        char byte;
        const ssize_t peeked =
            ::recv(int(socket.socketDescriptor()), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        return socket.bytesAvailable() > 0 || peeked >= 0 ||
               (errno != EAGAIN && errno != EWOULDBLOCK);
    }

    static QStringList openDescriptors(qint64 pid)
    {
        return QDir(QStringLiteral("/proc/%1/fd").arg(pid))
            .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    }

    static int lowestFreeDescriptor(qint64 pid)
    {
        const QStringList open = openDescriptors(pid);
        int free = 0;
        while (open.contains(QString::number(free)))
            ++free;
        return free;
    }

    // Waits until the process's open descriptors stay the same for a while.
    static bool settles(qint64 pid)
    {
        QStringList last;
        int unchanged = 0;
        return waitUntil([&] {
            const QStringList now = openDescriptors(pid);
            unchanged = now == last ? unchanged + 1 : 0;
            last = now;
            return unchanged >= 30;
        });
    }

private slots:
    void listensOnAllInterfacesWhenSet()
    {
        HandMadeSentamo sentamo;
        QVERIFY(
            sentamo.writeFile("app/ClientCfg.ini", "[HttpServer]\nListenOnAllInterfaces=true\n"));
        QVERIFY(sentamo.start());
        QVERIFY(listeningTable().contains("00000000:D4B7 00000000:0000 0A"));
        QCOMPARE(json(command("{\"MainType\":99}")).value("port").toInt(), 54466);
    }

    void busyPortMovesToTheNext()
    {
        QTcpServer squatter;
        QVERIFY(squatter.listen(QHostAddress::LocalHost, HandMadeSentamo::kHttpPort));
        HandMadeSentamo sentamo;
        QVERIFY(sentamo.start(HandMadeSentamo::kHttpPort + 1));
        const HttpReply reply = curl({"--data", "{\"MainType\":99}",
                                      QStringLiteral("http://127.0.0.1:%1/Cmd-WebLocalCtrl")
                                          .arg(HandMadeSentamo::kHttpPort + 1)});
        QCOMPARE(json(reply).value("port").toInt(), 54466);
    }

    void allPortsBusyLeavesTheBrowserEndpointRunning()
    {
        QList<QTcpServer*> squatters;
        for (int port = 54455; port <= 54465; ++port) {
            squatters << new QTcpServer(this);
            QVERIFY(squatters.last()->listen(QHostAddress::LocalHost, quint16(port)));
        }
        HandMadeSentamo sentamo;
        QVERIFY(sentamo.start());
        QVERIFY(
            waitUntil([&] { return sentamo.process().allStandardError().contains("Bind error"); }));
        PageClient page;
        QVERIFY(page.open(HandMadeSentamo::kWebSocketPort));
        page.send("{\"MainType\":1001}");
        QCOMPARE(
            QJsonDocument::fromJson(page.next().toUtf8()).object().value("Args").toArray().size(),
            5);
        QCOMPARE(sentamo.process().process().state(), QProcess::Running);
        qDeleteAll(squatters);
    }

    void commandKeyComesFromTheSettings()
    {
        HandMadeSentamo sentamo;
        // An unquoted comma makes the value a list; the key is still the whole text.
        QVERIFY(sentamo.writeFile("app/ClientCfg.ini",
                                  "[HttpServer]\nCommandKey=My,Own Key 01234567\n"));
        QVERIFY(sentamo.start());
        const QJsonObject answer =
            json(command("{\"MainType\":26,\"SubType\":1,\"data\":\"secret text\"}"));
        QCOMPARE(answer.value("Ret").toInt(), 100);
        QCOMPARE(decryptWithOpenssl(answer.value("data").toString(), "My,Own Key 01234567"),
                 QByteArray("secret text"));
    }

    void failedAcceptIsLoggedAndServingGoesOn()
    {
        HandMadeSentamo sentamo;
        QVERIFY(sentamo.start());
        const qint64 pid = sentamo.process().process().processId();
        QVERIFY(settles(pid)); // the start-up probes' connections are gone

        // No free descriptor below the limit: the client is told at once that the server is
        // busy, and once descriptors are free again commands are served as ever.
        rlimit saved{};
        QCOMPARE(::prlimit(pid_t(pid), RLIMIT_NOFILE, nullptr, &saved), 0);
        rlimit exhausted = saved;
        exhausted.rlim_cur = rlim_t(lowestFreeDescriptor(pid));
        QCOMPARE(::prlimit(pid_t(pid), RLIMIT_NOFILE, &exhausted, nullptr), 0);

        QTcpSocket waiting;
        waiting.connectToHost(QHostAddress::LocalHost, HandMadeSentamo::kHttpPort);
        QVERIFY(waiting.waitForConnected(5000)); // the kernel keeps it for the next accept
        waiting.write("POST /Cmd-WebLocalCtrl HTTP/1.1\r\nContent-Length: 15\r\n\r\n"
                      "{\"MainType\":99}");
        QVERIFY(waiting.waitForBytesWritten(5000));
        QVERIFY(waitUntil(
            [&] { return sentamo.process().allStandardError().contains("accept failed"); }));
        QByteArray answer;
        while (waiting.waitForReadyRead(10000))
            answer += waiting.readAll();
        answer += waiting.readAll();
        QCOMPARE(HttpReply::parse(answer).status, 503);

        QCOMPARE(::prlimit(pid_t(pid), RLIMIT_NOFILE, &saved, nullptr), 0);
        QCOMPARE(json(command("{\"MainType\":99}")).value("port").toInt(), 54466);
    }

    void browserWindowIsFoundByItsTitle()
    {
        ChildProcess xvfb;
        QVERIFY(xvfb.start("Xvfb",
                           {"-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "640x480x24"}));
        const QString display = ":" + xvfb.waitForLine(QString());
        QVERIFY(display.size() > 1);
        const TestXWindow window(display, "Device portal - Chromium");
        QVERIFY(window.id() != 0);

        HandMadeSentamo sentamo;
        sentamo.environment().insert("DISPLAY", display);
        QVERIFY(sentamo.start());
        // An empty title is in every window's title: it names none.
        for (const QByteArray& body :
             {QByteArray("{\"MainType\":31,\"Title\":\"Firefox\"}"),
              QByteArray("{\"MainType\":31,\"Title\":\"\"}"), QByteArray("{\"MainType\":31}")})
            QCOMPARE(json(command(body)).value("Ret").toInt(), 1003);
        QCOMPARE(json(command("{\"MainType\":31,\"BrowseType\":2,\"Title\":\"portal\"}"))
                     .value("Ret")
                     .toInt(),
                 100);

        // The window goes to the next browser web-socket session's plug-in.
        PageClient page;
        QVERIFY(page.open(HandMadeSentamo::kWebSocketPort));
        page.send("{\"MainType\":1001}");
        const QJsonArray args =
            QJsonDocument::fromJson(page.next().toUtf8()).object().value("Args").toArray();
        QCOMPARE(args.at(3).toString(), QString::asprintf("0x%08lX", window.id()));
    }

    // A display that accepts the connection and never answers: window searches, more of them
    // than the threads that handle requests, are answered 1003 once given up, other commands
    // are answered at once meanwhile, and once the display answers the window is found.
    void aDisplayThatNeverAnswersHoldsUpNoCommand()
    {
        XvfbServer xvfb;
        QVERIFY(xvfb.start(640, 480));
        const TestXWindow window(xvfb.display(), "Device portal - Chromium");
        QVERIFY(window.id() != 0);
        HangingDisplay hanging;
        QVERIFY(hanging.start());
        HandMadeSentamo sentamo;
        sentamo.environment().insert("DISPLAY", hanging.display());
        QVERIFY(sentamo.start());

        const QByteArray body = "{\"MainType\":31,\"Title\":\"portal\"}";
        std::vector<std::unique_ptr<QTcpSocket>> searches;
        for (int i = 0; i < 12; ++i) {
            searches.push_back(std::make_unique<QTcpSocket>());
            QTcpSocket& search = *searches.back();
            search.connectToHost(QHostAddress::LocalHost, HandMadeSentamo::kHttpPort);
            QVERIFY(search.waitForConnected(kTestWaitMs));
            search.write(commandRequest(body));
            QVERIFY(search.waitForBytesWritten(kTestWaitMs));
        }
        QElapsedTimer searching;
        searching.start();
        for (int i = 0; i < 3; ++i) {
            QElapsedTimer roundTrip;
            roundTrip.start();
            // On a connection of the test's own: no program to start on a busy machine.
            const QByteArray port = rawExchange({commandRequest("{\"MainType\":99}")});
            QCOMPARE(json(HttpReply::parse(port)).value("port").toInt(), 54466);
            // Held up, the command would be answered only once a search was given up.
            QVERIFY(std::none_of(searches.begin(), searches.end(),
                                 [](const auto& search) { return answered(*search); }));
            QVERIFY2(roundTrip.elapsed() < kPromptMs,
                     qPrintable(QString::number(roundTrip.elapsed())));
        }
        for (const auto& search : searches) {
            QByteArray answer;
            while (search->state() == QAbstractSocket::ConnectedState &&
                   search->waitForReadyRead(10000))
                answer += search->readAll();
            answer += search->readAll();
            QCOMPARE(json(HttpReply::parse(answer)).value("Ret").toInt(), 1003);
        }
        QVERIFY2(searching.elapsed() < 10000, qPrintable(QString::number(searching.elapsed())));

        QVERIFY(hanging.answerThrough(xvfb.display()));
        QCOMPARE(json(command(body)).value("Ret").toInt(), 100);
    }

    // Window searches wait for the display each on a thread of its own, but not without limit:
    // those past the bound are answered 1003 at once, long before the others are given up.
    void windowSearchesBeyondTheBoundAreAnsweredAtOnce()
    {
        constexpr int kBound = 16;
        constexpr int kBeyond = 4;
        // Far below the 3 s after which a search of a display that never answers is given up.
        constexpr int kAtOnceMs = 1000;
        HangingDisplay hanging;
        QVERIFY(hanging.start());
        HandMadeSentamo sentamo;
        sentamo.environment().insert("DISPLAY", hanging.display());
        QVERIFY(sentamo.start());

        const QByteArray body = "{\"MainType\":31,\"Title\":\"portal\"}";
        QList<qint64> answeredAfterMs;
        QList<int> rets;
        QElapsedTimer clock;
        clock.start();
        std::vector<std::unique_ptr<QTcpSocket>> searches;
        for (int i = 0; i < kBound + kBeyond; ++i) {
            searches.push_back(std::make_unique<QTcpSocket>());
            QTcpSocket* search = searches.back().get();
            connect(search, &QTcpSocket::disconnected, this, [&, search] {
                answeredAfterMs << clock.elapsed();
                rets << json(HttpReply::parse(search->readAll())).value("Ret").toInt();
            });
            search->connectToHost(QHostAddress::LocalHost, HandMadeSentamo::kHttpPort);
            search->write("POST /Cmd-WebLocalCtrl HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                          "Content-Length: " +
                          QByteArray::number(body.size()) + "\r\n\r\n" + body);
        }
        QVERIFY(waitUntil([&] { return answeredAfterMs.size() == kBound + kBeyond; }));
        QCOMPARE(rets.count(1003), kBound + kBeyond);
        QVERIFY2(answeredAfterMs.at(kBeyond - 1) < kAtOnceMs,
                 qPrintable(QString::number(answeredAfterMs.at(kBeyond - 1))));
    }
};

QTEST_GUILESS_MAIN(TestGeneralServer)
#include "tst_general_server.moc"
