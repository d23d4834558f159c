#include "UnzipToFolder.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <zzip/zzip.h>

#include "UnpackTarget.h"

namespace {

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

enum class CopyResult { Done, Failed, OutputFull };

// Unpacks one file entry to `outputPath`. An entry that cannot be read creates nothing.
CopyResult UnpackEntry(ZZIP_DIR* dir, const std::string& name, const std::string& outputPath,
                       std::vector<char>& buffer, uint64_t& budget)
{
    const std::unique_ptr<ZZIP_FILE, int (*)(ZZIP_FILE*)> entry(
        zzip_file_open(dir, name.c_str(), 0), zzip_file_close);
    if (!entry)
        return CopyResult::Failed;
    const CUniqueFd output(CreateOutputFile(outputPath, 0666));
    if (!output.isValid())
        return CopyResult::Failed;
    for (;;) {
        const zzip_ssize_t got = zzip_read(entry.get(), buffer.data(), buffer.size());
        if (got == 0)
            return CopyResult::Done;
        if (got < 0)
            return CopyResult::Failed;
        if (uint64_t(got) > budget)
            return CopyResult::OutputFull;
        budget -= uint64_t(got);
        if (!WriteAll(output.get(), buffer.data(), size_t(got)))
            return CopyResult::Failed;
    }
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
        if (!MakeParentFolders(folder, name)) {
            fprintf(stderr, "cannot make the folders of: %s\n", name.c_str());
            return -3;
        }
        if (name.back() == '/') // a folder's own entry
            continue;
        const CopyResult copied = UnpackEntry(archive.get(), name, outputPath, buffer, budget);
        if (copied == CopyResult::OutputFull) {
            fprintf(stderr, "output limit reached at: %s\n", name.c_str());
            return -2;
        }
        if (copied == CopyResult::Failed) {
            fprintf(stderr, "cannot unpack entry: %s\n", name.c_str());
            return -3;
        }
    }
    return 0;
}
