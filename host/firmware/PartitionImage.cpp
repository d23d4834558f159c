#include "PartitionImage.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zzip/zzip.h>

#include "UnpackTarget.h"

namespace
{

constexpr off_t kHeaderSize = 64;
constexpr size_t kCopyChunk = 1 << 20;

// Reads up to `size` bytes at `offset`; returns how many arrived.
using ReadAt = std::function<size_t(long offset, char* into, size_t size)>;

int ProbeFileSystem(long offset, const ReadAt& readAt)
{
    char squashMagic[4] = {};
    char cramSignature[16] = {};
    const bool squashfs = readAt(offset, squashMagic, sizeof squashMagic) == sizeof squashMagic &&
                          std::memcmp(squashMagic, "hsqs", 4) == 0;
    const bool cramfs =
        readAt(offset + 16, cramSignature, sizeof cramSignature) == sizeof cramSignature &&
        std::memcmp(cramSignature, "Compressed ROMFS", 16) == 0;
    return cramfs ? 1 : squashfs ? 2 : 0;
}

int ProbeFile(const char* path, long offset)
{
    FILE* file = fopen(path, "r");
    if (!file)
        return 0;
    const int type = ProbeFileSystem(offset, [file](long at, char* into, size_t size) {
        if (at < 0 || fseek(file, at, SEEK_SET) != 0)
            return size_t(0);
        return fread(into, 1, size, file);
    });
    fclose(file);
    return type;
}

int ProbeZipEntries(const char* path, const char* key, int matchKind)
{
    if (!key || !*key)
        return 0;
    zzip_error_t error = ZZIP_NO_ERROR;
    ZZIP_DIR* dir = zzip_dir_open(path, &error);
    if (!dir)
        return -1;
    int type = 0;
    ZZIP_DIRENT entry;
    while (type == 0 && zzip_dir_read(dir, &entry)) {
        const bool named =
            entry.d_name && (matchKind == 0 ? std::strcmp(entry.d_name, key) == 0
                                            : std::strstr(entry.d_name, key) != nullptr);
        if (!named)
            continue;
        ZZIP_FILE* file = zzip_file_open(dir, entry.d_name, 0);
        if (!file)
            continue;
        type = ProbeFileSystem(kHeaderSize, [file](long at, char* into, size_t size) {
            if (zzip_seek(file, at, SEEK_SET) != at)
                return size_t(0);
            const zzip_ssize_t got = zzip_read(file, into, size);
            return got > 0 ? size_t(got) : size_t(0);
        });
        zzip_file_close(file);
    }
    zzip_dir_close(dir);
    return type;
}

// pread() until `size` bytes or the end of the file; the count that arrived.
size_t ReadFully(int fd, char* into, size_t size, off_t offset)
{
    size_t done = 0;
    while (done < size) {
        const ssize_t got = pread(fd, into + done, size - done, offset + off_t(done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        done += size_t(got);
    }
    return done;
}

} // namespace

int makeunimage(const char* imagePath, const char* outputPath)
{
    struct stat status;
    if (!imagePath || !outputPath || stat(imagePath, &status) != 0)
        return -1;
    const CUniqueFd image(open(imagePath, O_RDONLY | O_CLOEXEC));
    if (!image.isValid())
        return -2;
    const CUniqueFd output(open(outputPath, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!output.isValid())
        return -3;
    if (status.st_size < kHeaderSize)
        return -4;

    std::vector<char> chunk(size_t(std::min<off_t>(status.st_size - kHeaderSize, kCopyChunk)));
    for (off_t at = kHeaderSize; at < status.st_size;) {
        const size_t want = size_t(std::min<off_t>(status.st_size - at, off_t(chunk.size())));
        if (ReadFully(image.get(), chunk.data(), want, at) != want)
            return -4;
        if (!WriteAll(output.get(), chunk.data(), want))
            return -5;
        at += off_t(want);
    }
    return 0;
}

int GetFileFSType(int mode, const char* path, const char* key, int matchKind)
{
    if (!path || !*path)
        return 0;
    switch (mode) {
    case FSProbeStart:
        return ProbeFile(path, 0);
    case FSProbeAfterHeader:
        return ProbeFile(path, kHeaderSize);
    case FSProbeKeyOffset: {
        if (!key)
            return 0;
        int32_t offset;
        std::memcpy(&offset, key, sizeof offset);
        return ProbeFile(path, offset);
    }
    case FSProbeZipEntries:
        return ProbeZipEntries(path, key, matchKind);
    default:
        return 0;
    }
}
