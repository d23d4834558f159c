#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>

#include <QByteArray>
#include <QDeadlineTimer>

// What waits to go out to one web-socket session of the hand-made server. Any thread queues a
// message and wakes the session's thread; only that thread writes to the socket, and it never
// waits for the page: it sends what the socket takes now and polls for the rest.
class SessionOutbox
{
public:
    struct Message {
        QByteArray text;
        int opcode;
    };
    // A message's bytes on the wire: framed, and encrypted when the session has a key. Empty
    // when the message cannot go out.
    using Encoder = std::function<QByteArray(const Message&)>;
    enum class Flush {
        Idle,    // everything has gone out
        Pending, // the socket takes no more now
        Failed,  // the connection is broken
    };

    SessionOutbox();
    ~SessionOutbox();
    SessionOutbox(const SessionOutbox&) = delete;
    SessionOutbox& operator=(const SessionOutbox&) = delete;

    // Any thread. False when the message is not taken: the session is ending, or the queue
    // would pass kMaxQueuedBytes, which ends the session.
    bool push(Message message);
    // Any thread: whether more than kPauseBytes wait for the session's plug-in. The session
    // reads no more from its page meanwhile.
    void setPluginFull(bool full);
    bool pluginFull() const { return m_bPluginFull; }
    // Any thread: the session ends once what is queued has gone out, followed by `closePayload`
    // as a close frame when it is not empty.
    void endAfterQueued(const QByteArray& closePayload = QByteArray());

    // The session's thread only.
    int wakeDescriptor() const { return m_nWake; }
    void clearWake();
    Flush flush(int socket, const Encoder& encode);
    // True when pending bytes have not moved for kWriteStallMs.
    bool stalled() const;
    int msUntilStalled() const;
    bool overflowed() const;
    // More than kPauseBytes wait for the page: the session reads no more from it meanwhile.
    bool isFull() const;
    // Any thread: true once when more than kPauseBytes have come to wait for the page, so
    // that the plug-in is read no more until drainedAfterFull says so.
    bool filledNow();
    // The session's thread: true once when kPauseBytes or less wait again after filledNow.
    bool drainedAfterFull();
    bool ending() const;

private:
    bool overPause() const;
    bool takeNext(Message& message);
    void wake();

    mutable std::mutex m_mutex;
    std::deque<Message> m_queue;
    qint64 m_nQueuedBytes = 0;
    bool m_bOverflowed = false;
    bool m_bEnding = false;
    bool m_bToldFull = false;
    std::atomic<bool> m_bPluginFull{false};
    int m_nWake = -1;

    // The frame being written, on the session's thread.
    QByteArray m_current;
    int m_nSent = 0;
    bool m_bWaiting = false;
    QDeadlineTimer m_stallDeadline;
};
