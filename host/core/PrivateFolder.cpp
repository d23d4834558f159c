#include "PrivateFolder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace {

// The folder itself, not a link to one, belongs to this user and is closed to everybody else.
bool isOwnPrivateFolder(const QString& folder)
{
    const QByteArray path = QFile::encodeName(folder);
    struct stat status {
    };
    if (::lstat(path.constData(), &status) != 0 || !S_ISDIR(status.st_mode) ||
        status.st_uid != ::geteuid())
        return false;
    return (status.st_mode & 077) == 0 || ::chmod(path.constData(), 0700) == 0;
}

} // namespace

namespace PrivateFolder {

QString make(const QString& name)
{
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (!runtime.isEmpty()) {
        const QString folder = runtime + QLatin1Char('/') + name;
        ::mkdir(QFile::encodeName(folder).constData(), 0700);
        if (isOwnPrivateFolder(folder))
            return folder;
    }
    // Made by mkdtemp: new, this user's and closed to others, or not made at all.
    QTemporaryDir fresh(QDir::tempPath() + QLatin1Char('/') + name + QStringLiteral("-XXXXXX"));
    fresh.setAutoRemove(false);
    return fresh.isValid() ? fresh.path() : QString();
}

} // namespace PrivateFolder
