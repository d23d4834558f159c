#pragma once

#include <QSharedMemory>
#include <QString>

// Keeps a second copy of a program from running beside the first for the same user. Only a
// lock that the user alone can make decides it: a file locked in the user's runtime folder, or
// else in a folder of the program's in their cache folder, that the kernel frees when the
// process dies. The one-byte shared-memory block "SystemObject_<name>" still marks the running
// copy for whoever looks for it, but neither it nor anything another account leaves in the
// shared temporary folder can hold up or decide the start.
class SingleInstanceGuard
{
public:
    enum class Claim {
        Acquired,  // this is the only copy
        Unchecked, // no private folder to lock in: whether another copy runs is unknown
        OtherCopyRuns
    };

    explicit SingleInstanceGuard(const QString& instanceName);
    ~SingleInstanceGuard();
    SingleInstanceGuard(const SingleInstanceGuard&) = delete;
    SingleInstanceGuard& operator=(const SingleInstanceGuard&) = delete;

    Claim acquire();

    // The text between the last "/" and the last ".exe" of the program's path, or the whole
    // file name when it has no ".exe" (case-sensitive).
    static QString instanceName(const QString& applicationFilePath);

private:
    Claim lockFile();
    void markRunningCopy();

    QString m_strName;
    QSharedMemory m_memory;
    int m_nLockFd = -1;
};
