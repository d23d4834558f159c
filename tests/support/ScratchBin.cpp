#include "ScratchBin.h"

#include <unistd.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include "TestPaths.h"

namespace {

// Hard links where the file system allows them (fast, no space), copies otherwise.
bool linkOrCopy(const QString& from, const QString& to)
{
    if (::link(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0)
        return true;
    return QFile::copy(from, to);
}

// What a program run from build/bin (./run.sh) leaves there belongs to that run, not to the
// installed programs.
bool isRunTimeState(const QString& relativePath)
{
    const QStringList parts = relativePath.split(QLatin1Char('/'));
    return parts.contains(QStringLiteral("Log")) || parts.last() == QStringLiteral("ClientCfg.ini");
}

// Sentamo changes the stream-detection settings in place (their mode too): a hard link would
// carry that into the build tree, where the next suite, or another account, finds it.
bool isChangedInPlace(const QString& relativePath)
{
    return relativePath == QStringLiteral("OprEn.ini");
}

bool copyTree(const QString& from, const QString& to)
{
    QDirIterator it(from, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden,
                    QDirIterator::Subdirectories);
    const QDir source(from);
    while (it.hasNext()) {
        const QString item = it.next();
        const QString relative = source.relativeFilePath(item);
        if (isRunTimeState(relative))
            continue;
        const QString target = to + QLatin1Char('/') + relative;
        if (it.fileInfo().isDir()) {
            if (!QDir().mkpath(target))
                return false;
        } else if (isChangedInPlace(relative) ? !QFile::copy(item, target)
                                              : !linkOrCopy(item, target)) {
            return false;
        }
    }
    return true;
}

} // namespace

ScratchBin::ScratchBin(const QString& below)
    : m_strPath(below.isEmpty() ? m_dir.path() : m_dir.filePath(below))
{
    if (m_dir.isValid())
        m_bCopied = QDir().mkpath(m_strPath) && copyTree(TestPaths::binDir(), m_strPath);
}

bool ScratchBin::copyProgram(const QString& program, const QString& newName) const
{
    const QString from = filePath(program);
    const QString to = QFileInfo(from).dir().filePath(newName);
    return QFile::copy(from, to);
}

bool ScratchBin::writeFile(const QString& relative, const QByteArray& text) const
{
    const QString target = filePath(relative);
    QDir().mkpath(QFileInfo(target).path());
    QFile file(target);
    // Replace rather than write through a hard link into the build tree.
    file.remove();
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
}
