/*
 * Maps a path argument from a peer to a local path that stays inside the root. resolve turns "\"
 * into "/", refuses empty text, colons and NULs, and joins the argument to the root or the current
 * folder. It then checks the joined path with isInside and walks its existing components with
 * passesNoLink.
 */
#include "FtpRootPath.h"

#include <QDir>
#include <QFileInfo>

namespace FtpRootPath {

namespace {

// No existing component between the root and `path` may be a link: it could lead anywhere.
bool passesNoLink(const QString& root, const QString& path)
{
    const QStringList below = path.mid(root.size()).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString walked = root;
    for (const QString& part : below) {
        walked += QLatin1Char('/') + part;
        const QFileInfo info(walked);
        if (info.isSymLink())
            return false;
        // A component past the first missing one cannot be a link, so the walk stops there.
        if (!info.exists())
            break;
    }
    return true;
}

} // namespace

bool isInside(const QString& root, const QString& path)
{
    if (root == QLatin1String("/"))
        return path.startsWith(QLatin1Char('/'));
    // The added "/" keeps a sibling such as "/srv/ftp2" from counting as inside "/srv/ftp".
    return path == root || path.startsWith(root + QLatin1Char('/'));
}

QString resolve(const QString& root, const QString& current, const QString& argument)
{
    QString name = argument;
    name.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (name.isEmpty() || name.contains(QLatin1Char(':')) || name.contains(QChar(0)))
        return QString();

    QString path;
    if (name.startsWith(QLatin1Char('/'))) {
        path = QDir::cleanPath(name);
        // Example: with root "/srv/ftp", the argument "/pub/a" lies outside the root, so it
        // becomes "/srv/ftp/pub/a".
        if (!isInside(root, path))
            path = QDir::cleanPath(root + QLatin1Char('/') + name);
    } else {
        path = QDir::cleanPath(current + QLatin1Char('/') + name);
    }
    if (!isInside(root, path) || !passesNoLink(root, path))
        return QString();
    return path;
}

} // namespace FtpRootPath
