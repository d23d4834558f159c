/*
 * Opens and reads only regular files. The open never waits on a pipe or device, and the type is
 * checked on the opened descriptor itself, not on the path.
 */
#include "RegularFile.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "UnpackTarget.h"

int OpenRegularFile(const std::string& path, bool followLink)
{
    const int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW);
    CUniqueFd file(open(path.c_str(), flags));
    struct stat status;
    if (!file.isValid() || fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode))
        return -1;
    // Reads of a regular file do not wait anyway; the flag was only for the opening.
    if (fcntl(file.get(), F_SETFL, fcntl(file.get(), F_GETFL) & ~O_NONBLOCK) != 0)
        return -1;
    // release() hands the descriptor to the caller. Every earlier return lets CUniqueFd close it.
    return file.release();
}

FILE* OpenRegularStream(const std::string& path)
{
    CUniqueFd file(OpenRegularFile(path, true));
    if (!file.isValid())
        return nullptr;
    FILE* stream = fdopen(file.get(), "rb");
    // When fdopen fails, the descriptor is still owned here and is closed on return.
    if (stream)
        file.release();
    return stream;
}

ReadFileResult ReadRegularFile(const std::string& path, std::string& content, uint64_t maxBytes)
{
    const CUniqueFd file(OpenRegularFile(path, false));
    struct stat status;
    if (!file.isValid() || fstat(file.get(), &status) != 0)
        return ReadFileResult::Missing;
    // The size is checked before reading, and the running total is checked again, since the file
    // may grow meanwhile. Content is cleared only after the first check passes.
    if (uint64_t(status.st_size) > maxBytes)
        return ReadFileResult::TooLarge;
    content.clear();
    char chunk[65536];
    for (;;) {
        const ssize_t got = read(file.get(), chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return ReadFileResult::Missing;
        if (got == 0)
            return ReadFileResult::Read;
        if (content.size() + size_t(got) > maxBytes)
            return ReadFileResult::TooLarge;
        content.append(chunk, size_t(got));
    }
}
