/*
 * Wraps an eventfd counter: open() adds one, which keeps the descriptor readable forever, since
 * nothing reads it back.
 */
#include "WaitLatch.h"

#include <cerrno>
#include <cstdint>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

WaitLatch::WaitLatch() : m_fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

WaitLatch::~WaitLatch()
{
    ::close(m_fd);
}

void WaitLatch::open()
{
    const uint64_t one = 1;
    while (::write(m_fd, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

bool WaitLatch::isOpen() const
{
    pollfd p{m_fd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1;
}

void WaitLatch::wait() const
{
    pollfd p{m_fd, POLLIN, 0};
    // Retries until poll reports the descriptor readable.
    while (::poll(&p, 1, -1) != 1) {
    }
}
