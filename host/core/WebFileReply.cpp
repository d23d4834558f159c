#include "WebFileReply.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "CSocketManage.h"

namespace {

// The file goes out in pieces copied through a buffer of this size, as nginx does by default:
// over loopback, sendfile served 2 MiB files at two thirds of the rate of these copies.
constexpr int kPieceBytes = 64 * 1024;

bool socketIsFull(ssize_t result)
{
    return result < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

} // namespace

WebFileReply::WebFileReply(const WebFileTarget& target)
{
    open(target);
    if (m_nResult == FileServed)
        m_head = CSocketManage::fileHeader(contentKindForPath(target.relative), m_nSize);
    else
        m_head = CSocketManage::fileHeader(KindNotFound, 0);
}

WebFileReply::WebFileReply(int result)
    : m_nResult(result), m_head(CSocketManage::fileHeader(KindNotFound, 0))
{
}

WebFileReply::~WebFileReply()
{
    if (m_nFile >= 0)
        ::close(m_nFile);
}

void WebFileReply::open(const WebFileTarget& target)
{
    if (target.status == WebFileTarget::Status::TooLong) {
        m_nResult = FilePathTooLong;
        return;
    }
    m_nFile = WebFolders::open(target);
    struct stat status {
    };
    if (m_nFile < 0)
        m_nResult = FileMissing;
    else if (::fstat(m_nFile, &status) != 0)
        m_nResult = FileUnreadable;
    else if (S_ISDIR(status.st_mode))
        m_nResult = FileIsFolder;
    else if (!S_ISREG(status.st_mode))
        m_nResult = FileUnreadable;
    else
        m_nSize = status.st_size;
}

OutgoingReply::Progress WebFileReply::push(int socket)
{
    while (m_nHeadSent < m_head.size()) {
        // The head waits in the socket for the file's first bytes, so that a small file goes
        // out in one segment: sent apart, the file waited for the head's acknowledgement.
        const int more = m_nOffset < m_nSize ? MSG_MORE : 0;
        const ssize_t n = ::send(socket, m_head.constData() + m_nHeadSent,
                                 size_t(m_head.size() - m_nHeadSent), MSG_NOSIGNAL | more);
        if (n > 0)
            m_nHeadSent += int(n);
        else if (!(n < 0 && errno == EINTR))
            return socketIsFull(n) ? Progress::Pending : Progress::Failed;
    }
    char piece[kPieceBytes];
    while (m_nOffset < m_nSize) {
        const ssize_t read = ::pread(
            m_nFile, piece, size_t(qMin<off_t>(kPieceBytes, m_nSize - m_nOffset)), m_nOffset);
        // None at all: the file was cut short while it was sent; the peer sees the close.
        if (read <= 0) {
            if (read < 0 && errno == EINTR)
                continue;
            return Progress::Failed;
        }
        const ssize_t n = ::send(socket, piece, size_t(read), MSG_NOSIGNAL);
        if (n > 0)
            m_nOffset += n;
        else if (!(n < 0 && errno == EINTR))
            return socketIsFull(n) ? Progress::Pending : Progress::Failed;
    }
    return Progress::Sent;
}

int sendWebFile(int socket, const WebFileTarget& target)
{
    WebFileReply reply(target);
    for (;;) {
        switch (reply.push(socket)) {
        case OutgoingReply::Progress::Sent:
            return reply.result();
        case OutgoingReply::Progress::Failed:
            return reply.result() == FileServed ? FileUnreadable : reply.result();
        case OutgoingReply::Progress::Pending:
            if (!CSocketManage::waitWritable(socket, CSocketManage::kReplyTimeoutSeconds))
                return reply.result() == FileServed ? FileUnreadable : reply.result();
            break;
        }
    }
}
