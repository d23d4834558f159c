#include "SingleInstanceGuard.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include "PrivateFolder.h"

namespace {

// The folder to lock in, open, or -1: the user's runtime folder, else, when there is none of
// their own (another account may have taken its name in the shared temporary folder), a
// folder of the program's in the user's cache folder.
int openLockFolder()
{
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (!runtime.isEmpty()) {
        const int fd = PrivateFolder::openOwn(runtime);
        if (fd >= 0)
            return fd;
    }
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (cache.isEmpty() || !QDir().mkpath(cache))
        return -1;
    // The user's own setting, which may lead through a link; the folder inside it may not.
    const int parent =
        ::open(QFile::encodeName(cache).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parent < 0)
        return -1;
    const int fd = PrivateFolder::openOwn(parent, QByteArrayLiteral("Sentamo"));
    ::close(parent);
    return fd;
}

} // namespace

SingleInstanceGuard::SingleInstanceGuard(const QString& instanceName) : m_strName(instanceName)
{
    // A native key takes the block as it is, without the system semaphore that Qt otherwise
    // waits on around it: another account can make that semaphore first and hold it forever.
    // The lock file keeps copies of this user from creating the block at the same time.
    const QSharedMemory keyed(QStringLiteral("SystemObject_") + instanceName);
    m_memory.setNativeKey(keyed.nativeKey());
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

SingleInstanceGuard::Claim SingleInstanceGuard::lockFile()
{
    const int folder = openLockFolder();
    if (folder < 0)
        return Claim::Unchecked;
    const QByteArray name =
        QFile::encodeName(QStringLiteral("SystemObject_") + m_strName + QStringLiteral(".lock"));
    m_nLockFd = ::openat(folder, name.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    ::close(folder);
    if (m_nLockFd < 0)
        return Claim::Unchecked;
    if (::flock(m_nLockFd, LOCK_EX | LOCK_NB) == 0)
        return Claim::Acquired;
    const bool held = errno == EWOULDBLOCK;
    ::close(m_nLockFd);
    m_nLockFd = -1;
    return held ? Claim::OtherCopyRuns : Claim::Unchecked;
}

void SingleInstanceGuard::markRunningCopy()
{
    if (m_memory.create(1, QSharedMemory::ReadWrite) ||
        m_memory.error() != QSharedMemory::AlreadyExists || m_nLockFd < 0)
        return;
    // We hold the lock, so the block was left by a copy that died: attaching and detaching as
    // its last user removes it. A block somebody still holds stays, and the run goes on
    // without a mark of its own.
    if (m_memory.attach())
        m_memory.detach();
    m_memory.create(1, QSharedMemory::ReadWrite);
}

SingleInstanceGuard::Claim SingleInstanceGuard::acquire()
{
    const Claim claim = lockFile();
    if (claim != Claim::OtherCopyRuns)
        markRunningCopy();
    return claim;
}
