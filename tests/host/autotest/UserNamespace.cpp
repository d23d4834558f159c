/*
 * Moves this process, without root, into a user namespace of its own in which the caller's uid and
 * gid map onto themselves, by calling unshare and then writing the kernel's /proc control files.
 */
#include "UserNamespace.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

// Succeeds only when every byte goes out in one write call, so a short write counts as a failure.
bool writeProcFile(const char* path, const std::string& text)
{
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool written = ::write(fd, text.data(), text.size()) == ssize_t(text.size());
    ::close(fd);
    return written;
}

bool enterOwnUserNamespace()
{
    const std::string uid = std::to_string(::getuid());
    const std::string gid = std::to_string(::getgid());
    // The order is needed: setgroups must read "deny" before an unprivileged process may write
    // gid_map. Each map line maps one id onto itself; uid 1000, for example, writes "1000 1000 1".
    return ::unshare(CLONE_NEWUSER) == 0 && writeProcFile("/proc/self/setgroups", "deny") &&
           writeProcFile("/proc/self/uid_map", uid + ' ' + uid + " 1") &&
           writeProcFile("/proc/self/gid_map", gid + ' ' + gid + " 1");
}
