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

// Unpacks the archive's entries one after the other; the first that fails ends it.
class CUnzipper
{
public:
    CUnzipper(ZZIP_DIR* archive, const std::string& folder, CUnpackBudget& budget)
        : m_pArchive(archive), m_strFolder(folder), m_budget(budget), m_buffer(kCopyBufferSize)
    {
    }

    int run();
    void takeBack() { m_written.removeAll(); }

private:
    int unpackEntry(const std::string& name);
    int makeFolders(const std::string& name);
    int copyEntry(const std::string& name, const std::string& outputPath);

    ZZIP_DIR* m_pArchive;
    const std::string m_strFolder;
    CUnpackBudget& m_budget;
    std::vector<char> m_buffer;
    CWrittenEntries m_written;
};

int CUnzipper::run()
{
    ZZIP_DIRENT entry;
    while (zzip_dir_read(m_pArchive, &entry)) {
        const std::string name = entry.d_name ? entry.d_name : "";
        printf("extract:%s\n", name.c_str());
        const int result = unpackEntry(name);
        if (result != 0)
            return result;
    }
    return 0;
}

int CUnzipper::unpackEntry(const std::string& name)
{
    if (m_budget.expired()) {
        fprintf(stderr, "time limit reached at: %s\n", name.c_str());
        return kUnzipTimeUp;
    }
    if (!IsSafeEntryPath(name)) {
        fprintf(stderr, "refused entry name: %s\n", name.c_str());
        return kUnzipEntryRefused;
    }
    const std::string outputPath = m_strFolder + '/' + name;
    if (outputPath.size() > kMaxOutputPath) {
        fprintf(stderr, "refused entry, path too long: %s\n", name.c_str());
        return kUnzipEntryRefused;
    }
    const int made = makeFolders(name);
    if (made != 0 || name.back() == '/') // a folder's own entry
        return made;
    return copyEntry(name, outputPath);
}

// Creates the folders of `name` up to its last slash.
int CUnzipper::makeFolders(const std::string& name)
{
    for (size_t slash = name.find('/'); slash != std::string::npos;
         slash = name.find('/', slash + 1)) {
        if (slash == 0 || name[slash - 1] == '/')
            continue;
        const std::string path = m_strFolder + '/' + name.substr(0, slash);
        bool created = false;
        if (!MakeFolder(path, &created)) {
            fprintf(stderr, "cannot make the folders of: %s\n", name.c_str());
            return kUnzipEntryFailed;
        }
        if (!created)
            continue;
        m_written.add(path);
        if (!m_budget.takeFiles()) {
            fprintf(stderr, "file limit reached at: %s\n", name.c_str());
            return kUnzipOverLimit;
        }
    }
    return 0;
}

// An entry that cannot be read creates nothing.
int CUnzipper::copyEntry(const std::string& name, const std::string& outputPath)
{
    if (!m_budget.takeFiles()) {
        fprintf(stderr, "file limit reached at: %s\n", name.c_str());
        return kUnzipOverLimit;
    }
    const std::unique_ptr<ZZIP_FILE, int (*)(ZZIP_FILE*)> entry(
        zzip_file_open(m_pArchive, name.c_str(), 0), zzip_file_close);
    if (!entry) {
        fprintf(stderr, "cannot read entry: %s\n", name.c_str());
        return kUnzipEntryFailed;
    }
    const CUniqueFd output(CreateOutputFile(outputPath, 0666));
    if (!output.isValid()) {
        fprintf(stderr, "cannot create: %s\n", name.c_str());
        return kUnzipEntryFailed;
    }
    m_written.add(outputPath);
    for (;;) {
        if (m_budget.expired()) {
            fprintf(stderr, "time limit reached at: %s\n", name.c_str());
            return kUnzipTimeUp;
        }
        const zzip_ssize_t got = zzip_read(entry.get(), m_buffer.data(), m_buffer.size());
        if (got == 0)
            return 0;
        if (got < 0) {
            fprintf(stderr, "cannot read entry: %s\n", name.c_str());
            return kUnzipEntryFailed;
        }
        if (!m_budget.takeBytes(uint64_t(got))) {
            fprintf(stderr, "output limit reached at: %s\n", name.c_str());
            return kUnzipOverLimit;
        }
        if (!WriteAll(output.get(), m_buffer.data(), size_t(got))) {
            fprintf(stderr, "cannot write: %s\n", name.c_str());
            return kUnzipEntryFailed;
        }
    }
}

} // namespace

int UnzipToFolder(const char* zipPath, const char* folder, CUnpackBudget& budget)
{
    if (!zipPath || !folder)
        return kUnzipCannotOpen;
    const CZipDir archive(zipPath);
    if (!archive.get())
        return kUnzipCannotOpen;
    CUnzipper unzipper(archive.get(), folder, budget);
    const int result = unzipper.run();
    if (result != 0)
        unzipper.takeBack();
    return result;
}

int UnzipToFolder(const char* zipPath, const char* folder, uint64_t maxOutputBytes)
{
    CUnpackBudget budget(maxOutputBytes);
    return UnzipToFolder(zipPath, folder, budget);
}
