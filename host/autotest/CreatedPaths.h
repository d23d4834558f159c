#pragma once

#include <QMutex>
#include <QSet>
#include <QString>

// The files and folders a test service made itself, so that the end of the test removes
// exactly those and never what was there before (a folder the page named, a user's files).
// Used from several threads.
class CreatedPaths
{
public:
    // Makes `folder` with all missing levels and notes each level it made; false when the
    // folder cannot be made or is not one that only this user controls (OwnFolder).
    bool makeFolder(const QString& folder);
    // Notes a file the service made.
    void addFile(const QString& file);
    // Whether `path` is a file or folder the service made.
    bool contains(const QString& path) const;
    // Removes the noted files, then the noted folders that are then empty, deepest first, and
    // forgets them all.
    void removeAll();

private:
    static QString normalized(const QString& path);

    mutable QMutex m_mutex;
    QSet<QString> m_files;
    QSet<QString> m_folders;
};
