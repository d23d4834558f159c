/*
 * Sends frames on the link's socket from any thread under one mutex: write tries a non-blocking
 * send at once, keeps any unsent tail in m_waiting, and queues writeWaiting to the object's
 * thread, which resends as the write notifier reports room; close ends all further writes.
 */
#include "LinkWriter.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <QSocketNotifier>

LinkWriter::LinkWriter(qintptr descriptor, QObject* parent)
    : QObject(parent), m_fd(::fcntl(int(descriptor), F_DUPFD_CLOEXEC, 0))
{
    m_pWritable = new QSocketNotifier(m_fd, QSocketNotifier::Write, this);
    // Off until bytes wait: a write notifier on a socket with room would fire on every turn of the
    // loop.
    m_pWritable->setEnabled(false);
    connect(m_pWritable, &QSocketNotifier::activated, this, &LinkWriter::writeWaiting);
}

LinkWriter::~LinkWriter()
{
    close();
}

void LinkWriter::write(const QByteArray& header, const QByteArray& payload)
{
    QMutexLocker locker(&m_mutex);
    if (m_fd < 0)
        return;
    // Once bytes wait, a new frame goes behind them so the peer receives frames in the order of
    // the calls.
    if (!m_waiting.isEmpty()) {
        m_waiting.append(header).append(payload);
        return;
    }
    const qint64 sent = sendNow(header, payload);
    if (sent < 0 || sent == header.size() + payload.size())
        return;
    // For example, an 8-byte header and 100-byte payload with 5 bytes sent leave the header's last
    // 3 bytes plus the payload; 20 bytes sent leave the payload from its byte 12.
    m_waiting = sent < header.size() ? header.mid(int(sent)) + payload
                                     : payload.mid(int(sent - header.size()));
    // The notifier belongs to the link's thread.
    QMetaObject::invokeMethod(this, &LinkWriter::writeWaiting, Qt::QueuedConnection);
}

void LinkWriter::close()
{
    QMutexLocker locker(&m_mutex);
    if (m_fd < 0)
        return;
    m_pWritable->setEnabled(false);
    ::close(m_fd);
    m_fd = -1;
    m_waiting.clear();
}

qint64 LinkWriter::sendNow(const QByteArray& first, const QByteArray& second)
{
    const qint64 total = first.size() + second.size();
    qint64 sent = 0;
    while (sent < total) {
        iovec parts[2];
        int count = 0;
        if (sent < first.size())
            parts[count++] = {const_cast<char*>(first.constData()) + sent,
                              size_t(first.size() - sent)};
        const qint64 secondSent = sent < first.size() ? 0 : sent - first.size();
        if (secondSent < second.size())
            parts[count++] = {const_cast<char*>(second.constData()) + secondSent,
                              size_t(second.size() - secondSent)};
        msghdr message = {};
        message.msg_iov = parts;
        message.msg_iovlen = size_t(count);
        // MSG_NOSIGNAL turns a gone peer into an error instead of SIGPIPE, MSG_DONTWAIT stops at a
        // full socket, and EINTR retries.
        const ssize_t n = ::sendmsg(m_fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0)
            sent += n;
        else if (errno == EAGAIN || errno == EWOULDBLOCK)
            break;
        else if (errno != EINTR)
            return -1; // the peer has gone: the link's thread sees it and ends the link
    }
    return sent;
}

void LinkWriter::writeWaiting()
{
    QMutexLocker locker(&m_mutex);
    if (m_fd < 0)
        return;
    const qint64 sent = sendNow(m_waiting, QByteArray());
    if (sent < 0)
        m_waiting.clear();
    else
        m_waiting.remove(0, int(sent));
    m_pWritable->setEnabled(!m_waiting.isEmpty());
}
