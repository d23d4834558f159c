#include "StoreFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <QFile>

#include "common/WriteTarget.h"

bool StoreFile::open()
{
    // Only a regular file of the root itself: a link put there must not carry the upload out
    // of it, and a pipe must not hold the session until someone reads it.
    m_fd = openWriteTargetFd(m_strPath, O_WRONLY | O_APPEND);
    return m_fd >= 0 || fail();
}

bool StoreFile::write(const char* data, qint64 size)
{
    if (m_fd < 0)
        return false;
    while (size > 0) {
        const ssize_t n = ::write(m_fd, data, size_t(size));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO; // a regular file takes at least one byte or says why not
            m_bWriteFailed = true;
            return fail();
        }
        data += n;
        size -= n;
    }
    return true;
}

bool StoreFile::close()
{
    if (m_fd < 0)
        return false;
    const int fd = m_fd;
    m_fd = -1;
    // Linux frees the descriptor even when close reports an error: never retried.
    if (::close(fd) == 0)
        return true;
    m_bWriteFailed = true;
    return fail();
}

void StoreFile::discard()
{
    close();
    QFile::remove(m_strPath);
}

bool StoreFile::fail()
{
    if (m_nError == 0)
        m_nError = errno != 0 ? errno : EIO;
    return false;
}

QByteArray StoreFile::failureReply(const QByteArray& otherwise) const
{
    if (m_nError == ENOSPC || m_nError == EDQUOT)
        return "452 Requested action not taken: insufficient storage space.\r\n";
    if (m_bWriteFailed)
        return "451 Requested action aborted: local error in processing.\r\n";
    return otherwise;
}
