#include "FtpSocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <QDeadlineTimer>
#include <QFile>

namespace FtpSocket {

namespace {

enum class Wait { Ready, TimedOut, Stopped, Failed };

Wait waitFor(int fd, short events, int timeoutMs, const std::atomic<bool>& stop)
{
    QDeadlineTimer deadline(timeoutMs < 0 ? QDeadlineTimer::Forever : QDeadlineTimer(timeoutMs));
    for (;;) {
        if (stop.load())
            return Wait::Stopped;
        const qint64 left = deadline.remainingTime();
        pollfd entry{fd, events, 0};
        const int slice = left < 0 ? kPollSliceMs : int(qMin<qint64>(left, kPollSliceMs));
        // A socket that is ready at once is ready even when no time is left.
        const int rc = ::poll(&entry, 1, slice);
        if (rc > 0)
            return Wait::Ready;
        if (rc < 0 && errno != EINTR)
            return Wait::Failed;
        if (left == 0)
            return Wait::TimedOut;
    }
}

quint32 addressOf(int fd, bool local)
{
    sockaddr_in address{};
    socklen_t length = sizeof address;
    const int rc = local ? ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length)
                         : ::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length);
    if (rc != 0 || address.sin_family != AF_INET)
        return 0;
    return address.sin_addr.s_addr;
}

// Local ports of one /proc/net/tcp* table: the hexadecimal port after the local address.
void addPortsOfTable(const QString& path, QSet<int>& ports)
{
    QFile table(path);
    if (!table.open(QIODevice::ReadOnly))
        return;
    table.readLine(); // headings
    while (!table.atEnd()) {
        const QList<QByteArray> fields = table.readLine().simplified().split(' ');
        if (fields.size() < 2)
            continue;
        const QByteArray& local = fields.at(1);
        bool ok = false;
        const int port = local.mid(local.lastIndexOf(':') + 1).toInt(&ok, 16);
        if (ok)
            ports.insert(port);
    }
}

} // namespace

Fd& Fd::operator=(Fd&& other) noexcept
{
    if (this != &other) {
        close();
        m_fd = other.release();
    }
    return *this;
}

int Fd::release()
{
    const int fd = m_fd;
    m_fd = -1;
    return fd;
}

void Fd::close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

Fd listenOnAllAddresses(int port, bool reuseAddress, ListenError& error)
{
    Fd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket.isValid()) {
        error = ListenError::Socket;
        return Fd();
    }
    const int on = 1;
    if (reuseAddress)
        ::setsockopt(socket.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(quint16(port));
    if (::bind(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        error = ListenError::Bind;
        return Fd();
    }
    if (::listen(socket.get(), SOMAXCONN) != 0) {
        error = ListenError::Listen;
        return Fd();
    }
    error = ListenError::None;
    return socket;
}

Fd acceptConnection(int listenFd, int timeoutMs, const std::atomic<bool>& stop, quint32* peer)
{
    if (waitFor(listenFd, POLLIN, timeoutMs, stop) != Wait::Ready)
        return Fd();
    sockaddr_in address{};
    socklen_t length = sizeof address;
    Fd connection(
        ::accept4(listenFd, reinterpret_cast<sockaddr*>(&address), &length, SOCK_CLOEXEC));
    if (connection.isValid() && peer)
        *peer = address.sin_family == AF_INET ? address.sin_addr.s_addr : 0;
    return connection;
}

bool sendAll(int fd, const char* data, size_t size, const std::atomic<bool>& stop, int idleMs)
{
    size_t sent = 0;
    while (sent < size) {
        if (waitFor(fd, POLLOUT, idleMs, stop) != Wait::Ready)
            return false;
        const ssize_t n = ::send(fd, data + sent, size - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        sent += size_t(n);
    }
    return true;
}

long receiveSome(int fd, char* buffer, size_t size, const std::atomic<bool>& stop, int idleMs)
{
    for (;;) {
        const Wait wait = waitFor(fd, POLLIN, idleMs, stop);
        if (wait == Wait::TimedOut)
            return kTimedOut;
        if (wait != Wait::Ready)
            return -1;
        const ssize_t n = ::recv(fd, buffer, size, 0);
        if (n < 0 && errno == EINTR)
            continue;
        return long(n);
    }
}

quint32 localAddress(int fd)
{
    return addressOf(fd, true);
}

quint32 peerAddress(int fd)
{
    return addressOf(fd, false);
}

QSet<int> localTcpPortsInUse()
{
    QSet<int> ports;
    addPortsOfTable(QStringLiteral("/proc/self/net/tcp"), ports);
    addPortsOfTable(QStringLiteral("/proc/self/net/tcp6"), ports);
    return ports;
}

} // namespace FtpSocket
