#pragma once

#include <atomic>
#include <cstddef>

#include <QByteArray>

// POSIX TCP sockets for the built-in FTP server. Every wait is cut into short slices so that a
// thread blocked on a socket notices its stop flag quickly; no other thread ever closes a
// socket that it does not own.
namespace FtpSocket {

constexpr int kPollSliceMs = 100;

// An owned socket descriptor, closed once.
class Fd
{
public:
    Fd() = default;
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd() { close(); }
    Fd(Fd&& other) noexcept : m_fd(other.release()) {}
    Fd& operator=(Fd&& other) noexcept;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;

    int get() const { return m_fd; }
    bool isValid() const { return m_fd >= 0; }
    int release();
    void close();

private:
    int m_fd = -1;
};

enum class ListenError { None, Socket, Bind, Listen };

// A TCP socket listening on every IPv4 address of the host at `port`.
Fd listenOnAllAddresses(int port, bool reuseAddress, ListenError& error);

// Waits up to `timeoutMs` (-1: no limit) for a connection; an invalid Fd on time-out, on stop
// or when accepting fails. `peer` receives the caller's IPv4 address (network order).
Fd acceptConnection(int listenFd, int timeoutMs, const std::atomic<bool>& stop,
                    quint32* peer = nullptr);

// Makes accepting on `listenFd` return at once when no connection waits.
bool setNonBlocking(int listenFd);

// The next waiting connection of a non-blocking listening socket, without waiting; otherwise an
// invalid Fd and `error` says why (EAGAIN: none waits).
Fd acceptWaiting(int listenFd, quint32& peer, int& error);

// Sends every byte; false on an error, a stop, or when the peer took nothing for `idleMs`
// (-1: no limit; 0: only what the socket takes at once, never waiting).
bool sendAll(int fd, const char* data, size_t size, const std::atomic<bool>& stop, int idleMs);

// Up to `size` bytes: the count, 0 when the peer closed, -1 on an error or a stop, kTimedOut
// when nothing arrived within `idleMs` (-1: no limit; 0: only what is there, never waiting).
constexpr long kTimedOut = -2;
long receiveSome(int fd, char* buffer, size_t size, const std::atomic<bool>& stop, int idleMs);

// The local IPv4 address of a connected socket (network order), 0 if unknown.
quint32 localAddress(int fd);

// Whether a TCP socket could be bound to `port` on every IPv4 address: no socket of this
// network namespace, in any state, holds it.
bool portIsFree(int port);

} // namespace FtpSocket
