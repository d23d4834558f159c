/*
 * Gives a test a size-limited tmpfs: enterPrivateMounts makes a mount namespace whose mounts stay
 * inside it, mount places the tmpfs on a folder, fill uses up its space, and the destructor
 * unmounts it.
 */
#include "SmallDisk.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include <QDir>

#include "UserNamespace.h"

bool enterPrivateMounts()
{
    // Without the right to unshare directly, a user namespace of its own is entered first and the
    // unshare tried again.
    if (::unshare(CLONE_NEWNS) != 0 && !(enterOwnUserNamespace() && ::unshare(CLONE_NEWNS) == 0))
        return false;
    // Nothing mounted here may show outside.
    return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

SmallDisk::~SmallDisk()
{
    // MNT_DETACH unmounts even while files on it are still open.
    if (!m_strFolder.isEmpty())
        ::umount2(QFile::encodeName(m_strFolder).constData(), MNT_DETACH);
}

bool SmallDisk::mount(const QString& folder, qint64 bytes)
{
    if (!QDir().mkpath(folder))
        return false;
    // For 1048576 bytes this gives "size=1048576,mode=0700".
    const QByteArray options = "size=" + QByteArray::number(bytes) + ",mode=0700";
    if (::mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", MS_NOSUID | MS_NODEV,
                options.constData()) != 0)
        return false;
    m_strFolder = folder;
    return true;
}

bool SmallDisk::fill(qint64 leaveBytes)
{
    const QByteArray path = QFile::encodeName(m_strFolder + QStringLiteral("/filler"));
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const std::vector<char> block(4096, 'x');
    ssize_t written = 0;
    // Writes 4096-byte blocks until one fails or writes nothing; only a failure with ENOSPC counts
    // as full.
    do {
        written = ::write(fd, block.data(), block.size());
    } while (written > 0);
    bool full = written < 0 && errno == ENOSPC;
    if (full && leaveBytes > 0) {
        const off_t size = ::lseek(fd, 0, SEEK_END);
        // Truncating frees `leaveBytes` again: a 1048576-byte filler with 8192 to leave ends at
        // 1040384 bytes; a filler smaller than `leaveBytes` fails.
        full = size >= leaveBytes && ::ftruncate(fd, size - leaveBytes) == 0;
    }
    ::close(fd);
    return full;
}
