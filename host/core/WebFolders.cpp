/*
 * Maps a request target to a file below one of the web roots, and opens it only when the opened
 * file's kernel path lies inside that root. map cuts off the query and fragment, percent-decodes,
 * refuses NUL, backslash and "..", and drops empty and "." segments. It then picks the application
 * folder for the two images, a style folder, or the default Web folder. open opens the mapped path
 * and compares the descriptor's /proc path with the root's canonical path. canonicalRoot keeps
 * each root's canonical path per thread while the root keeps its device and inode.
 */
#include "WebFolders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QStringList>

namespace {

const QString kStylePrefix = QStringLiteral("WebStyle_");
const QString kPackageScript = QStringLiteral("common.js");
const QStringList kImages{QStringLiteral("Cfg/tip.png"), QStringLiteral("Cfg/capture.bmp")};

} // namespace

WebFolders::WebFolders(const QString& appFolder, const QString& parentFolder)
    : m_strAppFolder(appFolder), m_strParentFolder(parentFolder)
{
}

QString WebFolders::styleFolder(const QString& style) const
{
    return m_strParentFolder + QLatin1Char('/') + style;
}

bool WebFolders::hasOwnVersionFile(const QString& style)
{
    static const QStringList styles{"O1", "O10", "O18", "O20", "O23"};
    return styles.contains(style);
}

bool WebFolders::isKnownStyle(const QString& style)
{
    return style == QLatin1String("Web") || hasOwnVersionFile(style);
}

QString WebFolders::versionFile(const QString& style) const
{
    // For "O10" the file is <app>/O10SentamoVersion.ini, while "Web" and every other style share
    // <app>/SentamoVersion.ini.
    const QString prefix = hasOwnVersionFile(style) ? style : QString();
    return m_strAppFolder + QLatin1Char('/') + prefix + QStringLiteral("SentamoVersion.ini");
}

WebFileTarget WebFolders::map(const QByteArray& target) const
{
    WebFileTarget result;
    QByteArray path = target;
    // The query is cut first, so "/a/b?x#y" becomes "/a/b", and a '#' only counts when it comes
    // before any '?'.
    const int end = path.indexOf('?');
    if (end >= 0)
        path.truncate(end);
    const int fragment = path.indexOf('#');
    if (fragment >= 0)
        path.truncate(fragment);
    // The limit is checked on the bytes as sent, before decoding, so "%2F" counts as three bytes.
    if (path.size() > kMaxPathBytes) {
        result.status = WebFileTarget::Status::TooLong;
        return result;
    }

    const QByteArray decoded = QByteArray::fromPercentEncoding(path);
    // Returning here leaves the default status Refused.
    if (decoded.contains('\0') || decoded.contains('\\'))
        return result;
    QStringList parts;
    for (const QString& part : QString::fromUtf8(decoded).split(QLatin1Char('/'))) {
        // A ".." anywhere refuses the whole path instead of climbing, and "/a//./b" cleans to
        // "a/b".
        if (part == QLatin1String(".."))
            return result;
        if (!part.isEmpty() && part != QLatin1String("."))
            parts << part;
    }
    const QString clean = parts.join(QLatin1Char('/'));

    // The images match as a substring anywhere in the cleaned path, so "/x/Cfg/tip.png" and
    // "WebStyle_O1/Cfg/tip.png" are both served from the application folder with an empty style.
    for (const QString& image : kImages) {
        if (clean.contains(image)) {
            result.status = WebFileTarget::Status::Mapped;
            result.root = m_strAppFolder;
            result.relative = image;
            return result;
        }
    }

    // "WebStyle_O10/css/main.css" gives style "O10", root <parent>/O10 and relative
    // "css/main.css"; "WebStyle_X/a" stays Refused, though its style is already set to "X".
    if (!parts.isEmpty() && parts.first().startsWith(kStylePrefix)) {
        result.style = parts.takeFirst().mid(kStylePrefix.size());
        if (!isKnownStyle(result.style))
            return result;
    } else {
        result.style = QStringLiteral("Web");
    }
    result.status = WebFileTarget::Status::Mapped;
    result.root = styleFolder(result.style);
    result.relative = parts.join(QLatin1Char('/'));
    // This is a substring test, so any relative path containing "common.js" is flagged.
    result.isPackageScript = result.relative.contains(kPackageScript);
    return result;
}

int WebFolders::open(const WebFileTarget& target)
{
    // TooLong and Refused targets open nothing.
    if (target.status != WebFileTarget::Status::Mapped)
        return -1;
    // Not blocking: a named pipe in the folder must not hold the thread.
    const int file =
        ::open(QFile::encodeName(target.filePath()).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (file < 0)
        return -1;
    // The kernel's name for the descriptor is the file actually opened, with every symbolic link
    // already followed.
    const QString path = canonicalPathOf(file);
    const auto inside = [&path](const QString& root) {
        // The '/' after the root stops "/srv/Web2/x" from counting as inside "/srv/Web". An empty
        // root, from a root that cannot be resolved, contains nothing.
        return !root.isEmpty() && (path == root || path.startsWith(root + QLatin1Char('/')));
    };
    // A refusal is judged on a fresh resolution, so a root moved meanwhile refuses nothing.
    if (path.isEmpty() ||
        (!inside(canonicalRoot(target.root)) && !inside(canonicalRoot(target.root, true)))) {
        ::close(file);
        // A refused file is closed here, so its descriptor never leaves this function.
        return -1;
    }
    return file;
}

QString WebFolders::canonicalRoot(const QString& root, bool fresh)
{
    // Resolving the root costs a readlink per path component, more than serving a small file:
    // it is kept for as long as the root's path leads to the same folder.
    struct Resolved {
        dev_t device;
        ino_t inode;
        QString canonical;
    };
    // Each thread keeps its own map, keyed by the root string as given, so no lock is taken.
    thread_local QHash<QString, Resolved> resolved;
    struct stat status {
    };
    // stat follows symbolic links, so the device and inode are those of the folder the root leads
    // to now.
    if (::stat(QFile::encodeName(root).constData(), &status) != 0)
        return {};
    const auto known = resolved.constFind(root);
    // The kept path is reused only while the root still leads to the same device and inode; fresh
    // skips it and stores the new resolution.
    if (!fresh && known != resolved.constEnd() && known->device == status.st_dev &&
        known->inode == status.st_ino)
        return known->canonical;
    const QString canonical = QFileInfo(root).canonicalFilePath();
    resolved.insert(root, {status.st_dev, status.st_ino, canonical});
    return canonical;
}

QString WebFolders::canonicalPathOf(int descriptor)
{
    char path[PATH_MAX];
    const QByteArray link = "/proc/self/fd/" + QByteArray::number(descriptor);
    const ssize_t length = ::readlink(link.constData(), path, sizeof path);
    // readlink does not end its result with NUL, and a result that fills the whole buffer may be
    // cut short, so it counts as failure; the empty result makes open refuse.
    if (length <= 0 || size_t(length) >= sizeof path)
        return {};
    return QFile::decodeName(QByteArray(path, int(length)));
}
