#include "CreatedPaths.h"

#include <algorithm>

#include <QDir>
#include <QFileInfo>
#include <QMutexLocker>
#include <QStringList>

#include "OwnFolder.h"

QString CreatedPaths::normalized(const QString& path)
{
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

bool CreatedPaths::makeFolder(const QString& folder)
{
    QStringList made;
    const bool bMade = OwnFolder::make(normalized(folder), &made);
    QMutexLocker lock(&m_mutex);
    for (const QString& level : qAsConst(made))
        m_folders.insert(normalized(level));
    return bMade;
}

void CreatedPaths::addFile(const QString& file)
{
    QMutexLocker lock(&m_mutex);
    m_files.insert(normalized(file));
}

bool CreatedPaths::contains(const QString& path) const
{
    const QString key = normalized(path);
    QMutexLocker lock(&m_mutex);
    return m_files.contains(key) || m_folders.contains(key);
}

void CreatedPaths::removeAll()
{
    QMutexLocker lock(&m_mutex);
    for (const QString& file : qAsConst(m_files)) {
        if (QFileInfo(file).isFile())
            QFile::remove(file);
    }
    QStringList folders = m_folders.values();
    std::sort(folders.begin(), folders.end(),
              [](const QString& a, const QString& b) { return a.size() > b.size(); });
    for (const QString& folder : qAsConst(folders))
        QDir().rmdir(folder); // only when empty: what else is there stays
    m_files.clear();
    m_folders.clear();
}
