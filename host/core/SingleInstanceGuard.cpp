#include "SingleInstanceGuard.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QDir>
#include <QStandardPaths>
#include <QSystemSemaphore>

SingleInstanceGuard::SingleInstanceGuard(const QString& instanceName)
    : m_strName(instanceName), m_memory(QStringLiteral("SystemObject_") + instanceName)
{
}

SingleInstanceGuard::~SingleInstanceGuard()
{
    if (m_memory.isAttached())
        m_memory.detach();
    if (m_nLockFd >= 0)
        ::close(m_nLockFd);
}

QString SingleInstanceGuard::instanceName(const QString& applicationFilePath)
{
    const int slash = applicationFilePath.lastIndexOf(QLatin1Char('/'));
    const QString fileName = applicationFilePath.mid(slash + 1);
    const int exe = fileName.lastIndexOf(QLatin1String(".exe"));
    return exe < 0 ? fileName : fileName.left(exe);
}

bool SingleInstanceGuard::lockRuntimeFile()
{
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty())
        folder = QDir::tempPath();
    const QByteArray path =
        QString(folder + QStringLiteral("/SystemObject_") + m_strName + QStringLiteral(".lock"))
            .toLocal8Bit();
    m_nLockFd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (m_nLockFd < 0)
        return true; // no runtime folder to lock in: fall back to the block alone
    if (::flock(m_nLockFd, LOCK_EX | LOCK_NB) != 0) {
        ::close(m_nLockFd);
        m_nLockFd = -1;
        return false;
    }
    return true;
}

bool SingleInstanceGuard::acquire()
{
    if (!lockRuntimeFile())
        return false;

    QSystemSemaphore semaphore(m_strName, 1, QSystemSemaphore::Open);
    semaphore.acquire();
    bool created = m_memory.create(1, QSharedMemory::ReadWrite);
    if (!created && m_memory.error() == QSharedMemory::AlreadyExists && m_nLockFd >= 0) {
        // We hold the lock, so the block was left by a copy that died: attaching and
        // detaching as its last user removes it.
        if (m_memory.attach())
            m_memory.detach();
        created = m_memory.create(1, QSharedMemory::ReadWrite);
    }
    semaphore.release();
    // The lock alone makes this the only copy. System V keys come from the inode of a key file,
    // so the block's key may belong to a live block of another program; that must not keep
    // Sentamo from starting.
    return created || m_nLockFd >= 0;
}
