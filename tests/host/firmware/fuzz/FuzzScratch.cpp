/*
 * Creates a private folder for one fuzzing process when constructed, in /dev/shm if that is
 * writable and in /tmp otherwise, and deletes it with all its contents when destroyed. Each input
 * goes to the same file named "input" in that folder, overwriting the one before. Fuzz targets
 * count the folder's direct entries to detect stray writes and clear their output folders between
 * runs. Failing to create the folder or to write an input aborts the process.
 */
#include "FuzzScratch.h"

#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <ftw.h>
#include <unistd.h>

FuzzScratch::FuzzScratch()
{
    std::string pattern = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    pattern += "/firmware-fuzz-XXXXXX";
    if (!mkdtemp(pattern.data()))
        abort();
    m_strPath = pattern;
}

FuzzScratch::~FuzzScratch()
{
    removeTree(m_strPath);
}

std::string FuzzScratch::writeInput(const uint8_t* data, size_t size) const
{
    const std::string input = m_strPath + "/input";
    FILE* file = fopen(input.c_str(), "wb");
    if (!file || fwrite(data, 1, size, file) != size || fclose(file) != 0)
        abort();
    return input;
}

size_t FuzzScratch::entryCount(const std::string& folder)
{
    DIR* dir = opendir(folder.c_str());
    if (!dir)
        return 0;
    size_t count = 0;
    while (const dirent* entry = readdir(dir))
        if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..")
            ++count;
    closedir(dir);
    return count;
}

void FuzzScratch::removeTree(const std::string& folder)
{
    // FTW_DEPTH visits a folder's contents before the folder itself, so remove() never meets a
    // non-empty folder. FTW_PHYS removes links themselves instead of following them, and nftw
    // keeps at most 64 descriptors open.
    nftw(
        folder.c_str(),
        [](const char* path, const struct stat*, int, FTW*) { return remove(path); }, 64,
        FTW_DEPTH | FTW_PHYS);
}
