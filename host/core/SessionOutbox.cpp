/*
 * Producers on any thread push messages under the mutex and add to an eventfd counter. The
 * session's thread polls that descriptor, clears it and calls flush, which encodes one message at
 * a time and writes as much as the non-blocking socket takes. Byte counts of queued text drive the
 * limits: past kMaxQueuedBytes the session ends, and around kPauseBytes filledNow and
 * drainedAfterFull each report the turn once. Close frames queued by endAfterQueued are not
 * counted.
 */
#include "SessionOutbox.h"

#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "SendLimits.h"
#include "WebSocketFrame.h"

// The counter is non-blocking, so a write to a full counter fails at once instead of holding up
// the caller.
SessionOutbox::SessionOutbox() : m_nWake(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

SessionOutbox::~SessionOutbox()
{
    if (m_nWake >= 0)
        ::close(m_nWake);
}

bool SessionOutbox::push(Message message)
{
    bool taken = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_bEnding)
            return false;
        // With 63 MiB queued, a 2 MiB message passes 64 MiB: it is dropped, and the session is
        // marked overflowed and ending.
        if (m_nQueuedBytes + message.text.size() > kMaxQueuedBytes) {
            m_bOverflowed = true;
            m_bEnding = true;
        } else {
            m_nQueuedBytes += message.text.size();
            m_queue.push_back(std::move(message));
            taken = true;
        }
    }
    // The session's thread is woken even when the message is refused, so that it sees the
    // overflow.
    wake();
    return taken;
}

void SessionOutbox::endAfterQueued(const QByteArray& closePayload)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_bEnding)
            return;
        m_bEnding = true;
        if (!closePayload.isEmpty())
            m_queue.push_back({closePayload, WebSocketFrame::Close});
    }
    wake();
}

void SessionOutbox::wake()
{
    // A counter that is already full wakes the session's thread as well.
    const quint64 one = 1;
    [[maybe_unused]] const ssize_t written = ::write(m_nWake, &one, sizeof one);
}

void SessionOutbox::clearWake()
{
    quint64 count = 0;
    // Reading an eventfd returns its whole count and zeroes it, so many wakes cost one read.
    [[maybe_unused]] const ssize_t read = ::read(m_nWake, &count, sizeof count);
}

bool SessionOutbox::takeNext(Message& message)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_queue.empty())
        return false;
    message = std::move(m_queue.front());
    m_queue.pop_front();
    if (message.opcode != WebSocketFrame::Close)
        m_nQueuedBytes -= message.text.size();
    return true;
}

SessionOutbox::Flush SessionOutbox::flush(int socket, const Encoder& encode)
{
    for (;;) {
        // An empty encoding leaves m_current empty and equal to m_nSent, so the next pass skips
        // that message.
        if (m_nSent == m_current.size()) {
            Message next;
            if (!takeNext(next)) {
                m_current.clear();
                m_nSent = 0;
                m_bWaiting = false;
                return Flush::Idle;
            }
            m_current = encode(next);
            m_nSent = 0;
            continue;
        }
        const ssize_t n = ::send(socket, m_current.constData() + m_nSent,
                                 size_t(m_current.size() - m_nSent), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // The deadline is armed only when the socket first refuses, so it measures the time
            // since bytes last moved.
            if (!m_bWaiting) {
                m_bWaiting = true;
                m_stallDeadline.setRemainingTime(kWriteStallMs);
            }
            return Flush::Pending;
        }
        // Zero bytes or any other error counts as a broken connection; this includes EPIPE, which
        // MSG_NOSIGNAL returns instead of raising SIGPIPE.
        if (n <= 0)
            return Flush::Failed;
        m_nSent += int(n);
        m_bWaiting = false;
    }
}

bool SessionOutbox::stalled() const
{
    return m_bWaiting && m_stallDeadline.hasExpired();
}

int SessionOutbox::msUntilStalled() const
{
    return m_bWaiting ? int(m_stallDeadline.remainingTime()) : kWriteStallMs;
}

bool SessionOutbox::overflowed() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_bOverflowed;
}

void SessionOutbox::setPluginFull(bool full)
{
    m_bPluginFull = full;
    wake();
}

bool SessionOutbox::isFull() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return overPause();
}

// Under m_mutex.
bool SessionOutbox::overPause() const
{
    // The count includes the unsent rest of the current frame: 900 KiB queued and 200 KiB unsent
    // make 1100 KiB, which is over 1024 KiB.
    return m_nQueuedBytes + (m_current.size() - m_nSent) > kPauseBytes;
}

bool SessionOutbox::filledNow()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The frame being written is the session thread's: what is queued is enough to tell.
    if (m_bToldFull || m_nQueuedBytes <= kPauseBytes)
        return false;
    m_bToldFull = true;
    return true;
}

bool SessionOutbox::drainedAfterFull()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_bToldFull || overPause())
        return false;
    m_bToldFull = false;
    return true;
}

bool SessionOutbox::ending() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_bEnding;
}
