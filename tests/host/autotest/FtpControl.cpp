/*
 * Test-side clients for an FTP server under test on loopback. FtpControl wraps a QTcpSocket for
 * the control connection: command writes one CRLF-ended line and reply blocks until one whole line
 * is buffered, so each call takes exactly one reply line, and logIn and passive build on command.
 * connectData opens a data connection to a port that passive returned, and UnreadingPeer uses a
 * raw non-blocking socket to fill the server's output until it stalls.
 */
#include "FtpControl.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <QDeadlineTimer>
#include <QRegularExpression>
#include <QTcpServer>

bool FtpControl::open(quint16 port, int timeoutMs, const QHostAddress& server,
                      const QHostAddress& source)
{
    // Binding first fixes the local address, so the server sees this connection come from
    // `source`.
    if (!source.isNull())
        m_socket.bind(source);
    m_socket.connectToHost(server, port);
    return m_socket.waitForConnected(timeoutMs);
}

QByteArray FtpControl::reply(int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    // Loops until a whole line is buffered, since data may arrive in pieces; a wait that fails
    // still re-checks canReadLine in case the last bytes came with it.
    while (!m_socket.canReadLine()) {
        if (deadline.hasExpired())
            return QByteArray();
        // qMax keeps each wait at least 1 ms, as remainingTime gives 0 once expired and -1 for a
        // deadline that never expires.
        if (!m_socket.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime()))) &&
            !m_socket.canReadLine())
            return QByteArray();
    }
    return m_socket.readLine().trimmed();
}

QByteArray FtpControl::command(const QByteArray& line, int timeoutMs)
{
    m_socket.write(line + "\r\n");
    m_socket.flush();
    return reply(timeoutMs);
}

bool FtpControl::logIn(const QByteArray& user, const QByteArray& password)
{
    // && makes PASS go out only after USER got 331, and the login counts only when PASS then gets
    // 230.
    return command("USER " + user).startsWith("331") &&
           command("PASS " + password).startsWith("230");
}

int FtpControl::passive()
{
    static const QRegularExpression numbers(
        QStringLiteral("\\((\\d+),(\\d+),(\\d+),(\\d+),(\\d+),(\\d+)\\)"));
    const QRegularExpressionMatch match = numbers.match(QString::fromLatin1(command("PASV")));
    // When no six-number group matches, 0 comes back and the address from an earlier PASV is kept.
    if (!match.hasMatch())
        return 0;
    m_passiveAddress = QHostAddress(
        QStringLiteral("%1.%2.%3.%4")
            .arg(match.captured(1), match.captured(2), match.captured(3), match.captured(4)));
    // The last two numbers are the port's high and low byte: a reply ending in (127,0,0,1,195,80)
    // gives 195 * 256 + 80 = 50000.
    return match.captured(5).toInt() * 256 + match.captured(6).toInt();
}

bool FtpControl::waitForClose(int timeoutMs)
{
    // A socket already unconnected counts as closed at once, without waiting.
    if (m_socket.state() == QAbstractSocket::UnconnectedState)
        return true;
    return m_socket.waitForDisconnected(timeoutMs);
}

quint16 FtpControl::freePort()
{
    QTcpServer probe;
    // Port 0 lets the system pick a free port; the probe closes when it goes out of scope, so the
    // port is free again for the server to bind.
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

bool connectData(QTcpSocket& socket, int port, const QHostAddress& source)
{
    if (!source.isNull())
        socket.bind(source);
    // The data connection always goes to loopback, whatever address the PASV reply named.
    socket.connectToHost(QHostAddress::LocalHost, quint16(port));
    return socket.waitForConnected(kTestWaitMs);
}

UnreadingPeer::~UnreadingPeer()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool UnreadingPeer::open(quint16 port, const QHostAddress& source)
{
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The small receive buffer is set before connect, so the window the server may fill stays
    // small.
    const int small = 4096;
    ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    // The port in `local` stays 0, so the system picks the source port and only the address is
    // fixed.
    local.sin_addr.s_addr = htonl(source.toIPv4Address());
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    server.sin_port = htons(port);
    return m_fd >= 0 && ::bind(m_fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 &&
           ::connect(m_fd, reinterpret_cast<sockaddr*>(&server), sizeof server) == 0;
}

bool UnreadingPeer::sendUntilStalled(const QByteArray& lines)
{
    // 16384 commands of three bytes, 49152 bytes, sent again whenever all have been taken.
    const QByteArray commands = QByteArray("X\r\n").repeated(16384);
    QByteArray pending = lines + commands;
    QDeadlineTimer deadline(kTestWaitMs);
    while (!deadline.hasExpired()) {
        const ssize_t sent =
            ::send(m_fd, pending.constData(), size_t(pending.size()), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent > 0) {
            pending.remove(0, int(sent));
            if (pending.isEmpty())
                pending = commands;
            continue;
        }
        // A reset or broken pipe means the server closed the connection; MSG_NOSIGNAL keeps this
        // from raising SIGPIPE in the test process.
        if (sent < 0 && (errno == EPIPE || errno == ECONNRESET))
            return true;
        if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            return false;
        // Nothing taken: when the server takes nothing more for a while, it waits to write.
        pollfd entry{m_fd, POLLOUT, 0};
        // No room to write for 200 ms counts as stalled; room again goes back to sending until the
        // overall deadline.
        if (::poll(&entry, 1, 200) == 0)
            return true;
    }
    return false;
}

bool UnreadingPeer::closedByServer() const
{
    pollfd entry{m_fd, POLLOUT, 0};
    // A zero timeout only looks at the present state; POLLERR or POLLHUP show once the server has
    // closed or reset the connection.
    return ::poll(&entry, 1, 0) > 0 && (entry.revents & (POLLERR | POLLHUP)) != 0;
}
