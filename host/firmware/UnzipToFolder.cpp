#include "UnzipToFolder.h"

#include <cstdio>
#include <string>
#include <vector>

#include <zzip/zzip.h>

#include "UnpackTarget.h"

namespace
{

constexpr size_t kCopyBufferSize = 40960;
// The customiser's callers build paths of at most this length.
constexpr size_t kMaxOutputPath = 255;

class CZipDir
{
public:
    explicit CZipDir(const char* path)
    {
        zzip_error_t error = ZZIP_NO_ERROR;
        m_pDir = zzip_dir_open(path, &error);
    }
    ~CZipDir()
    {
        if (m_pDir)
            zzip_dir_close(m_pDir);
    }
    CZipDir(const CZipDir&) = delete;
    CZipDir& operator=(const CZipDir&) = delete;

    ZZIP_DIR* get() const { return m_pDir; }

private:
    ZZIP_DIR* m_pDir = nullptr;
};

enum class CopyResult { Done, OutputFull };

// Copies the entry into `fd`; an entry that cannot be opened leaves the output empty.
CopyResult CopyEntry(ZZIP_DIR* dir, const char* name, int fd, std::vector<char>& buffer,
                     uint64_t& budget)
{
    ZZIP_FILE* entry = zzip_file_open(dir, name, 0);
    if (!entry)
        return CopyResult::Done;
    CopyResult result = CopyResult::Done;
    for (;;) {
        const zzip_ssize_t got = zzip_read(entry, buffer.data(), buffer.size());
        if (got <= 0)
            break;
        if (uint64_t(got) > budget) {
            result = CopyResult::OutputFull;
            break;
        }
        budget -= uint64_t(got);
        if (!WriteAll(fd, buffer.data(), size_t(got)))
            break;
    }
    zzip_file_close(entry);
    return result;
}

} // namespace

int UnzipToFolder(const char* zipPath, const char* folder, uint64_t maxOutputBytes)
{
    if (!zipPath || !folder)
        return -1;
    const CZipDir archive(zipPath);
    if (!archive.get())
        return -1;

    std::vector<char> buffer(kCopyBufferSize);
    uint64_t budget = maxOutputBytes;
    ZZIP_DIRENT entry;
    while (zzip_dir_read(archive.get(), &entry)) {
        const std::string name = entry.d_name ? entry.d_name : "";
        printf("extract:%s\n", name.c_str());
        const std::string outputPath = std::string(folder) + '/' + name;
        if (!IsSafeEntryPath(name)) {
            fprintf(stderr, "refused entry name: %s\n", name.c_str());
            continue;
        }
        if (outputPath.size() > kMaxOutputPath) {
            fprintf(stderr, "refused entry, path too long: %s\n", name.c_str());
            continue;
        }
        if (!MakeParentFolders(folder, name))
            continue;
        // A folder entry ("dir/") cannot be opened as a file and is skipped here.
        const CUniqueFd output(CreateOutputFile(outputPath, 0666));
        if (!output.isValid())
            continue;
        if (CopyEntry(archive.get(), name.c_str(), output.get(), buffer, budget) ==
            CopyResult::OutputFull) {
            fprintf(stderr, "output limit reached at: %s\n", name.c_str());
            return -2;
        }
    }
    return 0;
}
