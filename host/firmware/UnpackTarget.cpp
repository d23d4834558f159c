/*
 * Checks archive names, creates folders and output files without following links, and writes data
 * in full. Also owns descriptors and the list of written paths used to undo an unpack.
 */
#include "UnpackTarget.h"

#include <cctype>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "UnpackedTree.h"

bool IsSafeEntryPath(const std::string& path)
{
    if (path.empty() || path[0] == '/')
        return false;
    if (path.find('\\') != std::string::npos)
        return false;
    if (path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0])))
        return false;
    size_t begin = 0;
    // The `<=` lets the last segment be checked too, even an empty one after a trailing slash. In
    // "x/.." the segment from 2 to 4 is ".." and the path is refused, while "..b" passes.
    while (begin <= path.size()) {
        size_t end = path.find('/', begin);
        if (end == std::string::npos)
            end = path.size();
        if (path.compare(begin, end - begin, "..") == 0)
            return false;
        begin = end + 1;
    }
    return true;
}

bool IsSafeEntryName(const std::string& name)
{
    return IsSafeEntryPath(name) && name.find('/') == std::string::npos && name != ".";
}

bool MakeFolder(const std::string& path, bool* created)
{
    const bool made = mkdir(path.c_str(), 0777) == 0;
    if (created)
        *created = made;
    if (made)
        return true;
    if (errno != EEXIST)
        return false;
    struct stat status;
    // lstat is used, not stat, so an existing link to a folder gives false.
    return lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

int CreateOutputFile(const std::string& path, mode_t mode)
{
    const mode_t permissions = (mode & 0777) | S_IWUSR;
    return open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, permissions);
}

bool WriteAll(int fd, const void* data, size_t length)
{
    const char* next = static_cast<const char*>(data);
    while (length > 0) {
        const ssize_t written = write(fd, next, length);
        if (written < 0 && errno == EINTR)
            continue;
        // A write of 0 bytes counts as failure, so the loop cannot spin forever.
        if (written <= 0)
            return false;
        next += written;
        length -= size_t(written);
    }
    return true;
}

void CWrittenEntries::removeAll()
{
    for (auto path = m_paths.rbegin(); path != m_paths.rend(); ++path)
        RemoveTree(*path);
    m_paths.clear();
}

CUniqueFd::~CUniqueFd()
{
    close();
}

int CUniqueFd::release()
{
    const int fd = m_nFd;
    m_nFd = -1;
    return fd;
}

bool CUniqueFd::close()
{
    // The descriptor is released first so it is never closed twice. Holding no descriptor counts
    // as closed.
    const int fd = release();
    return fd < 0 || ::close(fd) == 0;
}
