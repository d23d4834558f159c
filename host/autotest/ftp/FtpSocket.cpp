/*
 * Thin wrappers over POSIX TCP calls. Fd owns one descriptor, and waitFor polls in slices of
 * kPollSliceMs so that the stop flag is checked between slices. acceptConnection, sendAll and
 * receiveSome wait through waitFor. An idle limit of 0 skips waitFor and passes MSG_DONTWAIT
 * instead, so a caller without a thread never blocks.
 */
#include "FtpSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <QDeadlineTimer>

namespace FtpSocket {

namespace {

enum class Wait { Ready, TimedOut, Stopped, Failed };

Wait waitFor(int fd, short events, int timeoutMs, const std::atomic<bool>& stop)
{
    // A negative timeout means no deadline, so remainingTime returns -1 on every turn.
    QDeadlineTimer deadline(timeoutMs < 0 ? QDeadlineTimer::Forever : QDeadlineTimer(timeoutMs));
    for (;;) {
        if (stop.load())
            return Wait::Stopped;
        const qint64 left = deadline.remainingTime();
        pollfd entry{fd, events, 0};
        // Example: 250 ms left gives slices of 100, 100 and 50 ms; with no deadline every slice is
        // the full 100 ms.
        const int slice = left < 0 ? kPollSliceMs : int(qMin<qint64>(left, kPollSliceMs));
        // A socket that is ready at once is ready even when no time is left.
        const int rc = ::poll(&entry, 1, slice);
        if (rc > 0)
            return Wait::Ready;
        // An interrupted poll just loops, and the deadline stays fixed, so the time already spent
        // still counts.
        if (rc < 0 && errno != EINTR)
            return Wait::Failed;
        // left is read before the poll, so a deadline that ran out during the last slice is
        // reported on the next turn, after one more poll of zero length.
        if (left == 0)
            return Wait::TimedOut;
    }
}

} // namespace

Fd& Fd::operator=(Fd&& other) noexcept
{
    if (this != &other) {
        // Closing first gives up any descriptor this Fd held before it takes over the other one.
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

bool setNonBlocking(int listenFd)
{
    const int flags = ::fcntl(listenFd, F_GETFL);
    // Keeps the existing status flags and adds O_NONBLOCK to them.
    return flags >= 0 && ::fcntl(listenFd, F_SETFL, flags | O_NONBLOCK) == 0;
}

Fd acceptWaiting(int listenFd, quint32& peer, int& error)
{
    sockaddr_in address{};
    socklen_t length = sizeof address;
    Fd connection(
        ::accept4(listenFd, reinterpret_cast<sockaddr*>(&address), &length, SOCK_CLOEXEC));
    // errno is read right after accept4, before any later call can overwrite it.
    error = connection.isValid() ? 0 : errno;
    peer = connection.isValid() && address.sin_family == AF_INET ? address.sin_addr.s_addr : 0;
    return connection;
}

bool sendAll(int fd, const char* data, size_t size, const std::atomic<bool>& stop, int idleMs)
{
    // MSG_NOSIGNAL makes a send to a closed peer return an error instead of raising SIGPIPE, which
    // would end the process.
    const int flags = MSG_NOSIGNAL | (idleMs == 0 ? MSG_DONTWAIT : 0);
    size_t sent = 0;
    while (sent < size) {
        // Without a wait the send itself says whether the socket takes the bytes.
        if (idleMs == 0 ? stop.load() : waitFor(fd, POLLOUT, idleMs, stop) != Wait::Ready)
            return false;
        // A short send loops for the rest. With idleMs 0, a full socket buffer makes send fail
        // with EAGAIN, and the call returns false.
        const ssize_t n = ::send(fd, data + sent, size - sent, flags);
        if (n < 0 && errno == EINTR)
            continue;
        // A result of 0 counts as a failure, so the loop cannot spin without progress.
        if (n <= 0)
            return false;
        sent += size_t(n);
    }
    return true;
}

long receiveSome(int fd, char* buffer, size_t size, const std::atomic<bool>& stop, int idleMs)
{
    for (;;) {
        const Wait wait = idleMs == 0 ? (stop.load() ? Wait::Stopped : Wait::Ready)
                                      : waitFor(fd, POLLIN, idleMs, stop);
        if (wait == Wait::TimedOut)
            return kTimedOut;
        if (wait != Wait::Ready)
            return -1;
        const ssize_t n = ::recv(fd, buffer, size, idleMs == 0 ? MSG_DONTWAIT : 0);
        if (n < 0 && errno == EINTR)
            continue;
        // With MSG_DONTWAIT and nothing waiting, or after a wake-up that brought nothing, the
        // empty socket counts as a time-out rather than an error.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return kTimedOut;
        return long(n);
    }
}

quint32 localAddress(int fd)
{
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        address.sin_family != AF_INET)
        return 0;
    return address.sin_addr.s_addr;
}

bool portIsFree(int port)
{
    // Without SO_REUSEADDR a bind fails while any socket, listening, connected or closing,
    // holds the port.
    const Fd probe(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(quint16(port));
    // The probe closes when it goes out of scope, so the port is free again afterwards.
    return probe.isValid() &&
           ::bind(probe.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

} // namespace FtpSocket
