/*
 * Unpacks a zip archive into a folder entry by entry, refusing unsafe names, with a CUnpackBudget
 * limiting files, bytes and time. CUnzipper::run goes through the entries in order. For each one,
 * unpackEntry checks the name, makeFolders creates missing parent folders, and copyEntry streams
 * the data. Each of them notes what it created in a CWrittenEntries. On any failure UnzipToFolder
 * calls takeBack, which removes the noted paths newest first.
 */
#include "UnzipToFolder.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "UnpackTarget.h"
#include "ZipArchive.h"

namespace {

constexpr size_t kCopyBufferSize = 40960;
// The customiser's callers build paths of at most this length.
constexpr size_t kMaxOutputPath = 255;

// Unpacks the archive's entries one after the other; the first that fails ends it.
class CUnzipper
{
public:
    CUnzipper(zip_t* archive, const std::string& folder, CUnpackBudget& budget)
        : m_pArchive(archive), m_strFolder(folder), m_budget(budget), m_buffer(kCopyBufferSize)
    {
    }

    int run();
    void takeBack() { m_written.removeAll(); }

private:
    int unpackEntry(zip_uint64_t index, const std::string& name);
    int makeFolders(const std::string& name);
    int copyEntry(zip_uint64_t index, const std::string& name, const std::string& outputPath);

    zip_t* m_pArchive;
    const std::string m_strFolder;
    CUnpackBudget& m_budget;
    std::vector<char> m_buffer;
    CWrittenEntries m_written;
};

int CUnzipper::run()
{
    const zip_int64_t count = zip_get_num_entries(m_pArchive, 0);
    // An archive that lists more entries than may be written is refused before any is.
    if (count < 0 || uint64_t(count) > m_budget.filesLeft()) {
        fprintf(stderr, "file limit reached: %lld entries\n", static_cast<long long>(count));
        return kUnzipOverLimit;
    }
    for (zip_uint64_t index = 0; index < zip_uint64_t(count); ++index) {
        const char* stored = zip_get_name(m_pArchive, index, ZIP_FL_ENC_RAW);
        // A missing name becomes empty, which IsSafeEntryPath refuses.
        const std::string name = stored ? stored : "";
        printf("extract:%s\n", name.c_str());
        const int result = unpackEntry(index, name);
        if (result != 0)
            return result;
    }
    return 0;
}

int CUnzipper::unpackEntry(zip_uint64_t index, const std::string& name)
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
    // Example: folder "/w" (2 characters) plus a slash plus a 253-character name gives 256, so the
    // entry is refused.
    if (outputPath.size() > kMaxOutputPath) {
        fprintf(stderr, "refused entry, path too long: %s\n", name.c_str());
        return kUnzipEntryRefused;
    }
    const int made = makeFolders(name);
    // name is not empty here, since IsSafeEntryPath refuses an empty one, so back() is valid.
    if (made != 0 || name.back() == '/') // a folder's own entry
        return made;
    return copyEntry(index, name, outputPath);
}

// Creates the folders of `name` up to its last slash.
int CUnzipper::makeFolders(const std::string& name)
{
    for (size_t slash = name.find('/'); slash != std::string::npos;
         slash = name.find('/', slash + 1)) {
        // Doubled slashes such as "a//b" would name the same folder twice, so the second one is
        // skipped.
        if (slash == 0 || name[slash - 1] == '/')
            continue;
        const std::string path = m_strFolder + '/' + name.substr(0, slash);
        bool created = false;
        if (!MakeFolder(path, &created)) {
            fprintf(stderr, "cannot make the folders of: %s\n", name.c_str());
            return kUnzipEntryFailed;
        }
        // Only folders this call made are noted and counted, so takeBack leaves folders that were
        // already there.
        if (!created)
            continue;
        m_written.add(path);
        // Created folders take from the file allowance too, so an archive that passed the entry
        // count check can still end here.
        if (!m_budget.takeFiles()) {
            fprintf(stderr, "file limit reached at: %s\n", name.c_str());
            return kUnzipOverLimit;
        }
    }
    return 0;
}

// An entry that cannot be read creates nothing; one whose data does not match its checksum
// fails at its end.
int CUnzipper::copyEntry(zip_uint64_t index, const std::string& name, const std::string& outputPath)
{
    if (!m_budget.takeFiles()) {
        fprintf(stderr, "file limit reached at: %s\n", name.c_str());
        return kUnzipOverLimit;
    }
    const std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> entry(
        zip_fopen_index(m_pArchive, index, 0), zip_fclose);
    if (!entry) {
        fprintf(stderr, "cannot read entry: %s\n", name.c_str());
        return kUnzipEntryFailed;
    }
    // Permissions are 0666 with owner write forced, less the process umask. An existing link at
    // the path makes the open fail.
    CUniqueFd output(CreateOutputFile(outputPath, 0666));
    if (!output.isValid()) {
        fprintf(stderr, "cannot create: %s\n", name.c_str());
        return kUnzipEntryFailed;
    }
    // The file is noted right after it is created, so a partly written file is removed on a later
    // failure.
    m_written.add(outputPath);
    for (;;) {
        if (m_budget.expired()) {
            fprintf(stderr, "time limit reached at: %s\n", name.c_str());
            return kUnzipTimeUp;
        }
        // A checksum mismatch shows as a negative return at the end of the data.
        const zip_int64_t got = zip_fread(entry.get(), m_buffer.data(), m_buffer.size());
        if (got == 0)
            break;
        if (got < 0) {
            fprintf(stderr, "cannot read entry: %s\n", name.c_str());
            return kUnzipEntryFailed;
        }
        // Bytes are taken before they are written, so the allowance is never exceeded on disk.
        if (!m_budget.takeBytes(uint64_t(got))) {
            fprintf(stderr, "output limit reached at: %s\n", name.c_str());
            return kUnzipOverLimit;
        }
        if (!WriteAll(output.get(), m_buffer.data(), size_t(got))) {
            fprintf(stderr, "cannot write: %s\n", name.c_str());
            return kUnzipEntryFailed;
        }
    }
    // A failed close may mean the last writes were lost, so it fails the entry.
    if (!output.close()) {
        fprintf(stderr, "cannot write: %s\n", name.c_str());
        return kUnzipEntryFailed;
    }
    return 0;
}

} // namespace

int UnzipToFolder(const char* zipPath, const char* folder, CUnpackBudget& budget)
{
    if (!zipPath || !folder)
        return kUnzipCannotOpen;
    const CZipArchive archive(zipPath);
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
    // A fresh budget with the default file count and step time, its deadline starting now.
    CUnpackBudget budget(maxOutputBytes);
    return UnzipToFolder(zipPath, folder, budget);
}
