/*
 * Tells which file system a partition image holds, and copies an image without its 64-byte header.
 * ProbeFile and ProbeZipEntries each give ProbeFileSystem a ReadAt: one reads from a stdio stream,
 * the other from the first bytes of a zip entry held in memory. GetFileFSType picks one of them by
 * mode. makeunimage copies everything past the header through CopyAfterHeader, which reads with
 * ReadFully and writes with WriteAll.
 */
#include "PartitionImage.h"

#include <algorithm>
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

#include "UnpackTarget.h"
#include "ZipArchive.h"

namespace {

// The image header that comes before the file system is this many bytes. It is also the offset
// probed in FSProbeAfterHeader mode and in zip entries.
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
    // Both signatures are read whatever the first one shows. The cramfs check decides first, so an
    // image matching both gives 1.
    return cramfs ? 1 : squashfs ? 2 : 0;
}

int ProbeFile(const char* path, long offset)
{
    FILE* file = fopen(path, "r");
    if (!file)
        return 0;
    const int type = ProbeFileSystem(offset, [file](long at, char* into, size_t size) {
        // A negative offset, which the int32 from FSProbeKeyOffset can be, reads nothing and so
        // probes as 0.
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
    const CZipArchive archive(path);
    if (!archive.get())
        return -1;
    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    int type = 0;
    // The loop ends at the first entry that probes as a file system. Named entries that cannot be
    // opened are passed over.
    for (zip_int64_t index = 0; type == 0 && index < count; ++index) {
        const char* name = zip_get_name(archive.get(), zip_uint64_t(index), ZIP_FL_ENC_RAW);
        const bool named = name && (matchKind == 0 ? std::strcmp(name, key) == 0
                                                   : std::strstr(name, key) != nullptr);
        zip_file_t* file = named ? zip_fopen_index(archive.get(), zip_uint64_t(index), 0) : nullptr;
        if (!file)
            continue;
        // Compressed data cannot be sought: what the probe looks at is read from the start.
        char head[kHeaderSize + 32] = {};
        zip_int64_t got = 0;
        // zip_fread may return less than asked, so it is called until all 96 bytes arrived or the
        // entry ended. A cramfs match at 64 needs bytes 80 to 95, so it needs all 96.
        for (zip_int64_t more; got < zip_int64_t(sizeof head) &&
                               (more = zip_fread(file, head + got, sizeof head - size_t(got))) > 0;)
            got += more;
        zip_fclose(file);
        type = ProbeFileSystem(kHeaderSize, [&head, got](long at, char* into, size_t size) {
            // Requests are clipped to the bytes that arrived. Asking for 16 bytes at 80 when only
            // 90 came gives 10, which fails the cramfs check.
            if (at < 0 || at >= got)
                return size_t(0);
            const size_t available = std::min(size, size_t(got - at));
            std::memcpy(into, head + at, available);
            return available;
        });
    }
    return type;
}

// pread() until `size` bytes or the end of the file; the count that arrived.
size_t ReadFully(int fd, char* into, size_t size, off_t offset)
{
    size_t done = 0;
    while (done < size) {
        const ssize_t got = pread(fd, into + done, size - done, offset + off_t(done));
        // EINTR is retried. A zero return (end of file) or any other error ends the loop with the
        // short count.
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        done += size_t(got);
    }
    return done;
}

// Copies all of `image` after its header into `output`: 0, -4 for a short read, -5 for a
// failed write.
int CopyAfterHeader(int image, int output, off_t imageSize)
{
    if (imageSize < kHeaderSize)
        return -4;
    // The buffer is the smaller of the payload and 1 MiB. A 64-byte image gets an empty buffer,
    // copies nothing and returns 0.
    std::vector<char> chunk(size_t(std::min<off_t>(imageSize - kHeaderSize, kCopyChunk)));
    for (off_t at = kHeaderSize; at < imageSize;) {
        const size_t want = size_t(std::min<off_t>(imageSize - at, off_t(chunk.size())));
        if (ReadFully(image, chunk.data(), want, at) != want)
            return -4;
        if (!WriteAll(output, chunk.data(), want))
            return -5;
        at += off_t(want);
    }
    return 0;
}

} // namespace

int makeunimage(const char* imagePath, const char* outputPath)
{
    struct stat status;
    // The length comes from stat() before the open, so a file that turns out shorter when read
    // gives -4.
    if (!imagePath || !outputPath || stat(imagePath, &status) != 0)
        return -1;
    const CUniqueFd image(open(imagePath, O_RDONLY | O_CLOEXEC));
    if (!image.isValid())
        return -2;
    CUniqueFd output(open(outputPath, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!output.isValid())
        return -3;
    int result = CopyAfterHeader(image.get(), output.get(), status.st_size);
    // The close is checked because a delayed write error may only show there. An earlier error
    // code is kept.
    if (!output.close() && result == 0)
        result = -5;
    if (result != 0) // a copy that did not reach the disk whole is no copy
        unlink(outputPath);
    return result;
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
        // memcpy reads the offset in host byte order from `key`, which need not be aligned for an
        // int32.
        std::memcpy(&offset, key, sizeof offset);
        return ProbeFile(path, offset);
    }
    case FSProbeZipEntries:
        return ProbeZipEntries(path, key, matchKind);
    default:
        return 0;
    }
}
