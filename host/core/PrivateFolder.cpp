/*
 * Opens or makes a folder that only this user can reach. openOwn checks the folder it actually
 * opened rather than the path, and tightens the folder's mode when needed. make tries the user's
 * runtime folder through openOwn, and otherwise makes a fresh folder with mkdtemp.
 */
#include "PrivateFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace PrivateFolder {

int openOwn(int parent, const QByteArray& name)
{
    ::mkdirat(parent, name.constData(), 0700);
    const int fd =
        ::openat(parent, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat status {
    };
    if (::fstat(fd, &status) == 0 && status.st_uid == ::geteuid() &&
        ((status.st_mode & 077) == 0 || ::fchmod(fd, 0700) == 0))
        return fd;
    ::close(fd);
    return -1;
}

int openOwn(const QString& folder)
{
    return openOwn(AT_FDCWD, QFile::encodeName(folder));
}

QString make(const QString& name)
{
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (!runtime.isEmpty()) {
        const QString folder = runtime + QLatin1Char('/') + name;
        const int fd = openOwn(folder);
        if (fd >= 0) {
            ::close(fd);
            return folder;
        }
    }
    // Made by mkdtemp: new, this user's and closed to others, or not made at all.
    QTemporaryDir fresh(QDir::tempPath() + QLatin1Char('/') + name + QStringLiteral("-XXXXXX"));
    fresh.setAutoRemove(false);
    return fresh.isValid() ? fresh.path() : QString();
}

} // namespace PrivateFolder
