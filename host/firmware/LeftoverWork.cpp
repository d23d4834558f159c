/*
 * Sets aside and removes the work folders that runs leave in "UnZip" and "Produce". setWorkAside
 * renames one session's pair with a single shared random token, unpack folder first.
 * setLeftoversAside later pairs each unpack entry with the produce folder of the same aside name,
 * renaming any still under work names, and lists what to remove. removeLeftovers deletes that list
 * in order. Aside names are recognised only by their shape, ".<8-character token>.leftover".
 */
#include "LeftoverWork.h"

#include <cstdio>

#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "PackageDraft.h"
#include "RandomToken.h"
#include "UnpackedTree.h"

namespace {

const QLatin1String kAsideEnd(".leftover");
constexpr int kTokenLength = 8;
// ".<token>.leftover" after the work folder's name.
constexpr int kAsideTail = 1 + kTokenLength + 9;

QString asideName(const QString& workName, const QString& token)
{
    return workName + QLatin1Char('.') + token + kAsideEnd;
}

bool renamed(const QString& from, const QString& to)
{
    return std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

// Renames `path` within its folder to `name`; the new path, or empty text when it stays.
QString renameWithin(const QString& path, const QString& name)
{
    const QString aside = QFileInfo(path).path() + QLatin1Char('/') + name;
    return renamed(path, aside) ? aside : QString();
}

bool isRealFolder(const QString& path)
{
    struct stat status;
    return lstat(QFile::encodeName(path).constData(), &status) == 0 && S_ISDIR(status.st_mode);
}

// Anything at `path`, a link too.
bool isThere(const QString& path)
{
    struct stat status;
    return lstat(QFile::encodeName(path).constData(), &status) == 0;
}

// A name that setWorkAside or setLeftoversAside gave.
bool isAsideName(const QString& name)
{
    // Example: "a_1.abcdefgh.leftover" has 21 characters; the character 18 from the end is the '.'
    // before the token, so the work name is "a_1". A name of exactly 18 characters is rejected, as
    // its work name would be empty.
    return name.size() > kAsideTail && name.endsWith(kAsideEnd) &&
           name.at(name.size() - kAsideTail) == QLatin1Char('.');
}

} // namespace

void setWorkAside(const QString& unzipFolder, const QString& produceFolder)
{
    if (unzipFolder.isEmpty())
        return;
    const QString token = randomToken(kTokenLength);
    // The produce folder goes aside only after its unpack folder has, with the same token, so both
    // aside names match.
    if (renameWithin(unzipFolder, asideName(QFileInfo(unzipFolder).fileName(), token)).isEmpty())
        return;
    if (!produceFolder.isEmpty())
        renameWithin(produceFolder, asideName(QFileInfo(produceFolder).fileName(), token));
}

QStringList setLeftoversAside(const QString& applicationFolder)
{
    const QString unzip = applicationFolder + QStringLiteral("/UnZip/");
    const QString produce = applicationFolder + QStringLiteral("/Produce/");
    QStringList removals;
    const QStringList names = QDir(unzip).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                                    QDir::NoDotAndDotDot);
    for (const QString& name : names) {
        if (CPackageDraft::isNoteName(name)) {
            const QString draft = CPackageDraft::draftOfNote(unzip + name);
            if (!draft.isEmpty())
                removals << draft;
            removals << unzip + name;
            continue;
        }
        // An entry already aside keeps its name, and its work name is what is left once the
        // 18-character tail is cut off. Any other entry gets a fresh token.
        const bool aside = isAsideName(name);
        const QString workName = aside ? name.left(name.size() - kAsideTail) : name;
        const QString unzipAside =
            aside ? unzip + name
                  : renameWithin(unzip + name, asideName(name, randomToken(kTokenLength)));
        // An entry that cannot be renamed stays whole under its own name.
        if (unzipAside.isEmpty())
            continue;
        // A run that ended between the two renames of a stop left the produce folder under
        // its own name.
        const QString produceAside = produce + QFileInfo(unzipAside).fileName();
        // Only a real folder, not a link, is moved, and only when the aside name is free, so
        // nothing already aside is replaced.
        if (isRealFolder(produce + workName) && !isThere(produceAside))
            renamed(produce + workName, produceAside);
        // Checked again instead of trusting the rename: setWorkAside may already have put the
        // produce folder aside.
        if (isThere(produceAside))
            removals << produceAside;
        // The unpack folder is listed after its produce folder because the next start finds a
        // produce folder through it.
        removals << unzipAside;
    }
    return removals;
}

bool removeLeftovers(const QStringList& paths, const std::atomic<bool>& stop)
{
    for (const QString& path : paths) {
        // A draft lies where the user saved the package, maybe among other accounts' files.
        const bool gone = CPackageDraft::isDraftName(QFileInfo(path).fileName())
                              ? CPackageDraft::removeLeftDraft(path)
                              : RemoveTree(QFile::encodeName(path).toStdString(), &stop);
        // A failure without a stop moves on to the next path. Only a stop ends the loop early.
        if (!gone && stop)
            return false;
    }
    return true;
}
