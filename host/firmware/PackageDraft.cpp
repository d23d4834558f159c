#include "PackageDraft.h"

#include <cerrno>
#include <cstdio>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "RandomToken.h"
#include "UnpackTarget.h"
#include "UnpackedTree.h"

namespace {

constexpr int kTokenLength = 12;
const QLatin1String kNoteEnd(".packing");
const QLatin1String kDraftStart(".packing-");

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

CPackageDraft::CPackageDraft(const QString& target) : m_strTarget(target)
{
    const QString notes = noteFolder();
    const QString beside = QFileInfo(target).absolutePath() + QLatin1Char('/');
    // A name already taken is tried again with another.
    for (int attempt = 0; attempt < 4; ++attempt) {
        const QString token = randomToken(kTokenLength);
        const QString folder = beside + kDraftStart + token;
        // Noted before it is made: a kill between the two leaves a note of nothing. Without a
        // note the package is still written; only a kill would leave its draft.
        QString note = notes.isEmpty() ? QString() : notes + QLatin1Char('/') + token + kNoteEnd;
        if (!note.isEmpty() && !writeNote(note, folder))
            note.clear();
        if (::mkdir(QFile::encodeName(folder).constData(), 0700) == 0) {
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
    if (m_strFolder.isEmpty())
        return;
    RemoveTree(QFile::encodeName(m_strFolder).toStdString());
    if (!m_strNote.isEmpty())
        QFile::remove(m_strNote);
}

bool CPackageDraft::commit()
{
    const QByteArray written = QFile::encodeName(file());
    const QByteArray target = QFile::encodeName(m_strTarget);
    struct stat replaced;
    if (::stat(target.constData(), &replaced) == 0 && S_ISREG(replaced.st_mode))
        ::chmod(written.constData(), replaced.st_mode & 07777);
    return std::rename(written.constData(), target.constData()) == 0;
}
