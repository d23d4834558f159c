#include "WriteTarget.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

int openWriteTargetFd(const QString& path, int flags)
{
    // Opened without following a link or waiting on a pipe; the descriptor blocks as usual once
    // it is known to be a regular file.
    const int fd = ::open(QFile::encodeName(path).constData(),
                          (flags & ~O_TRUNC) | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0)
        return -1;
    struct stat status;
    const bool regular = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
    if (!regular)
        errno = EACCES;
    if (!regular || ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0 ||
        ((flags & O_TRUNC) && ::ftruncate(fd, 0) != 0)) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

bool openWriteTarget(QFile& file, QIODevice::OpenMode mode)
{
    const int fd = openWriteTargetFd(
        file.fileName(), mode.testFlag(QIODevice::Truncate) ? O_WRONLY | O_TRUNC : O_WRONLY);
    if (fd < 0)
        return false;
    // QFile then opens the name, so that it keeps it (a QFile opened on a descriptor forgets
    // it), and it must still be that very file. For reading and writing, which never waits on
    // a pipe put there meanwhile and, unlike writing alone, never empties what it opens.
    struct stat checked;
    struct stat opened;
    const bool same = ::fstat(fd, &checked) == 0 &&
                      file.open((mode & ~QIODevice::Truncate) | QIODevice::ReadOnly) &&
                      ::fstat(file.handle(), &opened) == 0 && opened.st_dev == checked.st_dev &&
                      opened.st_ino == checked.st_ino;
    ::close(fd);
    if (!same)
        file.close();
    return same;
}
