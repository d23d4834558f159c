#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include "tests/support/PageClient.h"
#include "tests/support/SentamoRunner.h"

namespace {

// A socket connected to `port` on loopback whose reads wait a second at most, or -1.
int connectToLoopback(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const timeval timeout{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(port);
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&server), sizeof server) == 0)
        return fd;
    ::close(fd);
    return -1;
}

// A device logged in to Sentamo's FTP server that sends a command as soon as each reply comes,
// on a thread of its own, until it is told to end or the server goes.
class BusyFtpDevice
{
public:
    BusyFtpDevice(quint16 port, std::atomic<int>& replies) : m_replies(replies)
    {
        m_thread = std::thread([this, port] { talk(port); });
    }
    ~BusyFtpDevice()
    {
        m_bEnd = true;
        m_thread.join();
    }
    BusyFtpDevice(const BusyFtpDevice&) = delete;
    BusyFtpDevice& operator=(const BusyFtpDevice&) = delete;

private:
    void talk(quint16 port)
    {
        const int fd = connectToLoopback(port);
        if (fd >= 0) {
            QByteArray pending;
            char buffer[4096];
            while (!m_bEnd) {
                const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
                if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK))
                    break;
                pending.append(buffer, int(qMax<ssize_t>(got, 0)));
                for (int end; (end = pending.indexOf("\r\n")) >= 0; pending.remove(0, end + 2)) {
                    const QByteArray line = pending.left(end);
                    const QByteArray next = line.startsWith("220")   ? "USER dev\r\n"
                                            : line.startsWith("331") ? "PASS ftp-pw\r\n"
                                                                     : "PWD\r\n";
                    ++m_replies;
                    if (::send(fd, next.constData(), size_t(next.size()), MSG_NOSIGNAL) < 0)
                        m_bEnd = true;
                }
            }
            ::close(fd);
        }
    }

    std::atomic<int>& m_replies;
    std::atomic<bool> m_bEnd{false};
    std::thread m_thread;
};

// A page's program that sends `command` to the hand-made server on a connection of its own as
// soon as the answer to the one before has come, on a thread of its own, until it is told to end.
class BusyCommandClient
{
public:
    static constexpr quint16 kPort = 54455;

    BusyCommandClient(const QByteArray& command, std::atomic<int>& answers) : m_answers(answers)
    {
        m_request = "POST /Cmd-WebLocalCtrl HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                    "Content-Type: application/json\r\nContent-Length: " +
                    QByteArray::number(command.size()) + "\r\n\r\n" + command;
        m_thread = std::thread([this] {
            while (!m_bEnd)
                ask();
        });
    }
    ~BusyCommandClient()
    {
        m_bEnd = true;
        m_thread.join();
    }
    BusyCommandClient(const BusyCommandClient&) = delete;
    BusyCommandClient& operator=(const BusyCommandClient&) = delete;

private:
    void ask()
    {
        const int fd = connectToLoopback(kPort);
        if (fd >= 0 &&
            ::send(fd, m_request.constData(), size_t(m_request.size()), MSG_NOSIGNAL) > 0) {
            char buffer[64];
            if (::recv(fd, buffer, sizeof buffer, 0) > 0 &&
                qstrncmp(buffer, "HTTP/1.1 200", 12) == 0)
                ++m_answers;
        }
        if (fd >= 0)
            ::close(fd);
    }

    QByteArray m_request;
    std::atomic<int>& m_answers;
    std::atomic<bool> m_bEnd{false};
    std::thread m_thread;
};

quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

} // namespace

// Sentamo's stop while threads of its services still work.
class TestSentamoStop : public QObject
{
    Q_OBJECT

    // SIGTERM ends Sentamo normally, well within the test's wait.
    static void stopsNormally(SentamoRunner& sentamo)
    {
        QProcess& process = sentamo.process().process();
        QCOMPARE(::kill(pid_t(process.processId()), SIGTERM), 0);
        QVERIFY(sentamo.process().waitForExit());
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 0);
    }

private slots:
    // The FTP test's sessions are not ended by a stop, and devices busy on them make them log
    // all the while Sentamo ends. It ends normally all the same, never under their feet. A
    // crash there comes in most stops, not in all: a few are made.
    void aStopWithBusyFtpSessionsEndsNormally()
    {
        for (int round = 0; round < 3; ++round) {
            SentamoRunner sentamo;
            QVERIFY(sentamo.usePlugin(QCoreApplication::applicationDirPath() + "/standin_plugin"));
            QVERIFY(sentamo.start());
            PageClient page;
            QVERIFY(page.open(54466));
            const quint16 port = freePort();
            QTemporaryDir folders;
            const QJsonObject start{{"MainType", 301},
                                    {"SubType", 12},
                                    {"MsgID", round},
                                    {"FTPServer", "127.0.0.1"},
                                    {"Port", port},
                                    {"UserName", "dev"},
                                    {"Password", "ftp-pw"},
                                    {"DeviceDateTime", "2024-01-02 03:00:00"},
                                    {"StorePath", folders.filePath("store")},
                                    {"DownLoadPath", folders.filePath("down")}};
            page.send(QJsonDocument(start).toJson(QJsonDocument::Compact));
            QCOMPARE(QJsonDocument::fromJson(page.next().toUtf8()).object().value("Ret").toInt(),
                     100);

            std::atomic<int> replies{0};
            std::vector<std::unique_ptr<BusyFtpDevice>> devices;
            for (int i = 0; i < 8; ++i)
                devices.push_back(std::make_unique<BusyFtpDevice>(port, replies));
            QVERIFY(waitUntil([&] { return replies > 400; }));

            stopsNormally(sentamo);
            if (QTest::currentTestFailed())
                return;
        }
    }

    // Commands of pages still come while Sentamo stops, and some wait for one of its threads
    // that the stop ends: handing settings on to the browser web-socket server, or asking the
    // plug-in link whether a plug-in runs. The stop ends all the same, within a few seconds;
    // it used to wait for them without end.
    void aStopEndsBesideCommandsInFlight()
    {
        SentamoRunner sentamo;
        QVERIFY(sentamo.usePlugin(QCoreApplication::applicationDirPath() + "/standin_plugin"));
        QVERIFY(sentamo.start());
        std::atomic<int> answers{0};
        std::vector<std::unique_ptr<BusyCommandClient>> clients;
        for (const QByteArray command :
             {R"({"MainType":35,"SubType":0,"Id":0})", R"({"MainType":12,"SubType":0,"Id":1})"}) {
            for (int i = 0; i < 3; ++i)
                clients.push_back(std::make_unique<BusyCommandClient>(command, answers));
        }
        QVERIFY(waitUntil([&] { return answers > 200; }));

        stopsNormally(sentamo);
    }
};

QTEST_GUILESS_MAIN(TestSentamoStop)
#include "tst_sentamo_stop.moc"
