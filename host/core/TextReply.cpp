/*
 * Sends a prebuilt plain-text reply on a non-blocking socket over repeated push calls, counting
 * the bytes already sent so each call resumes where the last one stopped.
 */
#include "TextReply.h"

#include <sys/socket.h>

#include <cerrno>

#include "CSocketManage.h"

TextReply::TextReply(const QByteArray& body, int code)
    : m_bytes(CSocketManage::textReply(body, code))
{
}

OutgoingReply::Progress TextReply::push(int socket)
{
    while (m_nSent < m_bytes.size()) {
        const ssize_t n = ::send(socket, m_bytes.constData() + m_nSent,
                                 size_t(m_bytes.size() - m_nSent), MSG_NOSIGNAL);
        if (n > 0)
            m_nSent += int(n);
        else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return Progress::Pending;
        else if (!(n < 0 && errno == EINTR))
            return Progress::Failed;
    }
    return Progress::Sent;
}
