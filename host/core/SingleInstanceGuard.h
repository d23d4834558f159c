#pragma once

#include <QSharedMemory>
#include <QString>

// Marks the running copy of a program: a one-byte shared-memory block "SystemObject_<name>"
// created under a system semaphore named <name>. A lock file in the user's runtime folder,
// which the kernel frees when the process dies, tells a block left by a killed copy from a
// live one.
class SingleInstanceGuard
{
public:
    explicit SingleInstanceGuard(const QString& instanceName);
    ~SingleInstanceGuard();
    SingleInstanceGuard(const SingleInstanceGuard&) = delete;
    SingleInstanceGuard& operator=(const SingleInstanceGuard&) = delete;

    // False when another copy of the same name runs.
    bool acquire();

    // The text between the last "/" and the last ".exe" of the program's path, or the whole
    // file name when it has no ".exe" (case-sensitive).
    static QString instanceName(const QString& applicationFilePath);

private:
    bool lockRuntimeFile();

    QString m_strName;
    QSharedMemory m_memory;
    int m_nLockFd = -1;
};
