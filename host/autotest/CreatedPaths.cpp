#include "CreatedPaths.h"

#include <algorithm>

#include <QDir>
#include <QFileInfo>
#include <QMutexLocker>
#include <QStringList>

QString CreatedPaths::normalized(const QString& path)
{
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

bool CreatedPaths::makeFolder(const QString& folder)
{
    const QString target = normalized(folder);
    QStringList missing;
    for (QString level = target; !QFileInfo::exists(level);) {
        missing << level;
        const QString parent = QFileInfo(level).path();
        if (parent == level)
            break;
        level = parent;
    }
    if (!QDir().mkpath(target))
        return false;
    QMutexLocker lock(&m_mutex);
    for (const QString& level : qAsConst(missing))
        m_folders.insert(level);
    return true;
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
