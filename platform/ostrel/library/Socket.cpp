#include "Socket.h"

#include <algorithm>
#include <cerrno>
#include <chrono>

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Socket {

namespace {

using Clock = std::chrono::steady_clock;

// What a message that is still coming must bring within each stall period, unless it ends:
// far below what any link that carries a stream brings, far above a trickle.
constexpr size_t kStallPeriodBytes = 64 * 1024;

int msUntil(Clock::time_point deadline)
{
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return int(std::max<long long>(0, left.count()));
}

bool waitWritable(int fd, int timeoutMs)
{
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, timeoutMs) != 1)
        return false;
    int error = 0;
    socklen_t length = sizeof error;
    return ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
}

int connectAddress(const addrinfo* address, int timeoutMs)
{
    const int fd =
        ::socket(address->ai_family, address->ai_socktype | SOCK_CLOEXEC, address->ai_protocol);
    if (fd < 0)
        return -1;
    // The local port a connection takes (and keeps a while after it closes) would otherwise
    // stop a server of this machine, such as Sentamo, from listening on that port.
    const int reuse = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    const int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    const int result = ::connect(fd, address->ai_addr, address->ai_addrlen);
    if (result != 0 && !(errno == EINPROGRESS && waitWritable(fd, timeoutMs))) {
        ::close(fd);
        return -1;
    }
    ::fcntl(fd, F_SETFL, flags);
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
}

} // namespace

int connectTo(const std::string& host, int port, int timeoutMs)
{
    if (host.empty() || port <= 0 || port > 65535)
        return -1;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0)
        return -1;
    int fd = -1;
    for (const addrinfo* address = found; address && fd < 0; address = address->ai_next)
        fd = connectAddress(address, timeoutMs);
    ::freeaddrinfo(found);
    return fd;
}

bool sendAll(int fd, const uint8_t* data, size_t size, int timeoutMs)
{
    // One limit for the whole message: a peer that takes a byte now and then holds up nobody.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (size > 0) {
        const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd p{fd, POLLOUT, 0};
            const int left = msUntil(deadline);
            if (left == 0 || ::poll(&p, 1, left) < 0 || !(p.revents & POLLOUT))
                return false;
            continue;
        }
        if (sent <= 0)
            return false;
        data += sent;
        size -= size_t(sent);
    }
    return true;
}

bool receiveMessage(int fd, OstrelWire::Reader& reader, OstrelWire::Message& message, int timeoutMs,
                    int stallTimeoutMs, int messageTimeoutMs)
{
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // Inside a message each stall period must bring its end or a good piece of it: a device
    // that sends a byte now and then holds the connection no longer than one period.
    bool inMessage = false;
    Clock::time_point messageEnd;
    Clock::time_point periodEnd;
    size_t periodBytes = 0;
    uint8_t buffer[64 * 1024];
    for (;;) {
        switch (reader.next(message)) {
        case OstrelWire::Reader::Result::Message:
            return true;
        case OstrelWire::Reader::Result::Invalid:
            return false;
        case OstrelWire::Reader::Result::NeedMore:
            break;
        }
        if (reader.hasPartial() && !inMessage) {
            inMessage = true;
            messageEnd = Clock::now() + std::chrono::milliseconds(messageTimeoutMs);
            periodEnd = Clock::now() + std::chrono::milliseconds(stallTimeoutMs);
            periodBytes = 0;
        }
        // Checked here too: a message whose pieces are always there at once never waits.
        if (inMessage && Clock::now() >= messageEnd)
            return false;
        // Between messages a connection may be quiet.
        int wait = inMessage ? std::min(msUntil(periodEnd), msUntil(messageEnd)) : -1;
        if (timeoutMs > 0) {
            const int left = msUntil(deadline);
            wait = wait < 0 ? left : std::min(wait, left);
        }
        if (wait >= 0) {
            pollfd p{fd, POLLIN, 0};
            int ready;
            do
                ready = ::poll(&p, 1, wait);
            while (ready < 0 && errno == EINTR);
            if (ready != 1)
                return false;
        }
        const ssize_t received = ::recv(fd, buffer, sizeof buffer, 0);
        if (received < 0 && errno == EINTR)
            continue;
        if (received <= 0)
            return false;
        reader.append(buffer, size_t(received));
        periodBytes += size_t(received);
        if (inMessage && periodBytes >= kStallPeriodBytes) {
            periodEnd = Clock::now() + std::chrono::milliseconds(stallTimeoutMs);
            periodBytes = 0;
        }
    }
}

void shutdown(int fd)
{
    if (fd >= 0)
        ::shutdown(fd, SHUT_RDWR);
}

void close(int fd)
{
    if (fd >= 0)
        ::close(fd);
}

} // namespace Socket
