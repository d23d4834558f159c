#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// A private folder for one fuzzing process, in memory where /dev/shm exists; removed with
// all it holds when the process ends.
class FuzzScratch
{
public:
    FuzzScratch();
    ~FuzzScratch();
    FuzzScratch(const FuzzScratch&) = delete;
    FuzzScratch& operator=(const FuzzScratch&) = delete;
    const std::string& path() const { return m_strPath; }
    // Writes the input to a file in the folder and returns its path.
    std::string writeInput(const uint8_t* data, size_t size) const;
    // Names of what lies directly in `folder`, "." and ".." left out.
    static size_t entryCount(const std::string& folder);
    // Removes `folder` and everything below it, links not followed.
    static void removeTree(const std::string& folder);

private:
    std::string m_strPath;
};
