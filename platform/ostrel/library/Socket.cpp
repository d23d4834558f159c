#include "Socket.h"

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

constexpr int kSendTimeoutSeconds = 10;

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
    timeval sendTimeout{kSendTimeoutSeconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &sendTimeout, sizeof sendTimeout);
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

bool sendAll(int fd, const uint8_t* data, size_t size)
{
    while (size > 0) {
        const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return false;
        data += sent;
        size -= size_t(sent);
    }
    return true;
}

bool receiveMessage(int fd, OstrelWire::Reader& reader, OstrelWire::Message& message, int timeoutMs)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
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
        if (timeoutMs > 0) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            pollfd p{fd, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, int(left.count())) != 1)
                return false;
        }
        const ssize_t received = ::recv(fd, buffer, sizeof buffer, 0);
        if (received < 0 && errno == EINTR)
            continue;
        if (received <= 0)
            return false;
        reader.append(buffer, size_t(received));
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
