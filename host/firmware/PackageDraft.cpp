#include "PackageDraft.h"

#include <cerrno>
#include <mutex>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "RandomToken.h"
#include "UnpackTarget.h"

namespace {

constexpr int kTokenLength = 12;
const QLatin1String kNoteEnd(".packing");
const QLatin1String kDraftStart(".packing-");
const char kPackageName[] = "package.zip";

std::mutex g_noteMutex;
QString g_noteFolder;

QString noteFolder()
{
    const std::lock_guard<std::mutex> lock(g_noteMutex);
    return g_noteFolder;
}

// Writes the note naming `draftFolder`, on one line: a note cut short by a kill has no line
// end and names nothing.
bool writeNote(const QString& note, const QString& draftFolder)
{
    QDir().mkpath(QFileInfo(note).path());
    const QByteArray line = QFile::encodeName(draftFolder) + '\n';
    CUniqueFd fd(::open(QFile::encodeName(note).constData(),
                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    return fd.isValid() && WriteAll(fd.get(), line.constData(), size_t(line.size())) && fd.close();
}

// Opens the folder `name` in `placeFd` when it is a folder of this user's, not through a link;
// otherwise -1.
int openOwnFolder(int placeFd, const QByteArray& name, struct stat& status)
{
    CUniqueFd folder(
        ::openat(placeFd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder.isValid() || ::fstat(folder.get(), &status) != 0 || status.st_uid != geteuid())
        return -1;
    return folder.release();
}

// Empties the draft folder `folderFd` (a draft holds only files) and removes it from `placeFd`
// when it still stands there as `name`. Everything goes through the two descriptors: a
// folder or a link that another account put in the draft's place is left alone.
bool removeDraftFolder(int placeFd, const QByteArray& name, int folderFd,
                       std::pair<dev_t, ino_t> folderId)
{
    std::vector<std::string> names;
    CUniqueFd listed(::dup(folderFd));
    if (DIR* listing = listed.isValid() ? ::fdopendir(listed.get()) : nullptr) {
        listed.release();
        while (const dirent* entry = ::readdir(listing)) {
            const std::string entryName = entry->d_name;
            if (entryName != "." && entryName != "..")
                names.push_back(entryName);
        }
        ::closedir(listing);
    }
    for (const std::string& entryName : names)
        ::unlinkat(folderFd, entryName.c_str(), 0);
    struct stat standing;
    return ::fstatat(placeFd, name.constData(), &standing, AT_SYMLINK_NOFOLLOW) == 0 &&
           std::make_pair(standing.st_dev, standing.st_ino) == folderId &&
           ::unlinkat(placeFd, name.constData(), AT_REMOVEDIR) == 0;
}

} // namespace

void CPackageDraft::setNoteFolder(const QString& folder)
{
    const std::lock_guard<std::mutex> lock(g_noteMutex);
    g_noteFolder = folder;
}

bool CPackageDraft::isNoteName(const QString& name)
{
    return name.size() == kTokenLength + kNoteEnd.size() && name.endsWith(kNoteEnd);
}

QString CPackageDraft::draftOfNote(const QString& notePath)
{
    QFile note(notePath);
    if (!note.open(QIODevice::ReadOnly))
        return {};
    const QByteArray text = note.read(4096);
    if (!text.endsWith('\n'))
        return {};
    const QString draft = QFile::decodeName(text.left(text.size() - 1));
    const QString token = QFileInfo(notePath).fileName().left(kTokenLength);
    struct stat status;
    if (!QFileInfo(draft).isAbsolute() || QFileInfo(draft).fileName() != kDraftStart + token ||
        lstat(QFile::encodeName(draft).constData(), &status) != 0 || !S_ISDIR(status.st_mode) ||
        status.st_uid != geteuid())
        return {};
    return draft;
}

bool CPackageDraft::isDraftName(const QString& name)
{
    return name.size() == kDraftStart.size() + kTokenLength && name.startsWith(kDraftStart);
}

bool CPackageDraft::removeLeftDraft(const QString& folder)
{
    const CUniqueFd place(::open(QFile::encodeName(QFileInfo(folder).path()).constData(),
                                 O_PATH | O_DIRECTORY | O_CLOEXEC));
    const QByteArray name = QFile::encodeName(QFileInfo(folder).fileName());
    struct stat status;
    const CUniqueFd draft(place.isValid() ? openOwnFolder(place.get(), name, status) : -1);
    return draft.isValid() &&
           removeDraftFolder(place.get(), name, draft.get(), {status.st_dev, status.st_ino});
}

CPackageDraft::CPackageDraft(const QString& target)
    : m_targetName(QFile::encodeName(QFileInfo(target).fileName()))
{
    const QString place = QFileInfo(target).absolutePath();
    m_nPlaceFd = ::open(QFile::encodeName(place).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (m_nPlaceFd < 0)
        return;
    const QString notes = noteFolder();
    // A name already taken is tried again with another.
    for (int attempt = 0; attempt < 4; ++attempt) {
        const QString token = randomToken(kTokenLength);
        const QString name = kDraftStart + token;
        const QString folder = place + QLatin1Char('/') + name;
        // Noted before it is made: a kill between the two leaves a note of nothing. Without a
        // note the package is still written; only a kill would leave its draft.
        QString note = notes.isEmpty() ? QString() : notes + QLatin1Char('/') + token + kNoteEnd;
        if (!note.isEmpty() && !writeNote(note, folder))
            note.clear();
        const QByteArray folderName = QFile::encodeName(name);
        if (::mkdirat(m_nPlaceFd, folderName.constData(), 0700) == 0) {
            // Held from now on: what stands under its name later need not be it.
            struct stat status;
            m_nFolderFd = openOwnFolder(m_nPlaceFd, folderName, status);
            if (m_nFolderFd < 0) {
                if (!note.isEmpty())
                    QFile::remove(note);
                return;
            }
            m_folderId = {status.st_dev, status.st_ino};
            m_strFolder = folder;
            m_strNote = note;
            return;
        }
        const int error = errno;
        if (!note.isEmpty())
            QFile::remove(note);
        if (error != EEXIST)
            return;
    }
}

CPackageDraft::~CPackageDraft()
{
    if (m_nFolderFd >= 0) {
        removeDraftFolder(m_nPlaceFd, QFile::encodeName(QFileInfo(m_strFolder).fileName()),
                          m_nFolderFd, m_folderId);
        ::close(m_nFolderFd);
        if (!m_strNote.isEmpty())
            QFile::remove(m_strNote);
    }
    if (m_nPlaceFd >= 0)
        ::close(m_nPlaceFd);
}

QString CPackageDraft::file() const
{
    // Through the folder's descriptor where the system lets it: the folder's path may lead
    // elsewhere by the time the package is written.
    const QString held = QStringLiteral("/proc/self/fd/%1").arg(m_nFolderFd);
    return (m_nFolderFd >= 0 && QFileInfo(held).isDir() ? held : m_strFolder) + QLatin1Char('/') +
           QLatin1String(kPackageName);
}

bool CPackageDraft::commit()
{
    if (m_nFolderFd < 0)
        return false;
    const CUniqueFd written(::openat(m_nFolderFd, kPackageName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat status;
    if (!written.isValid() || ::fstat(written.get(), &status) != 0 || !S_ISREG(status.st_mode))
        return false;
    // Permissions come only from a file of this user's: another account's file, or one that a
    // link at the target leads to, lends none to the package.
    struct stat replaced;
    if (::fstatat(m_nPlaceFd, m_targetName.constData(), &replaced, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(replaced.st_mode) && replaced.st_uid == geteuid())
        ::fchmod(written.get(), replaced.st_mode & 0777);
    return ::renameat(m_nFolderFd, kPackageName, m_nPlaceFd, m_targetName.constData()) == 0;
}
