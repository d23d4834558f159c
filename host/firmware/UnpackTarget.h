#pragma once

#include <string>
#include <vector>

#include <sys/types.h>

// Rules for what an unpacker may write below its target folder. Names come from archives and
// images that may be hostile, so nothing they name may reach outside the folder, follow a
// symbolic link or replace one.

// A relative path of an archive entry ("a/b/c.txt", "a/"): no "..", no leading slash, no
// backslash and no drive letter.
bool IsSafeEntryPath(const std::string& path);

// One name inside a folder: a safe entry path without slashes, and neither "." nor "..".
bool IsSafeEntryName(const std::string& name);

// Creates `path` when missing. True when it is now a real folder, not a link to one;
// `created` tells whether this call made it.
bool MakeFolder(const std::string& path, bool* created = nullptr);

// Creates or truncates a file for writing without following a link at `path`. The owner may
// always write the file again; set-id and sticky bits are dropped. -1 when it cannot be created.
int CreateOutputFile(const std::string& path, mode_t mode);

// Writes all of `data`, retrying short writes. False on a write error.
bool WriteAll(int fd, const void* data, size_t length);

// What an unpacker created, so that a failed unpack can take all of it back and leave what
// was there before.
class CWrittenEntries
{
public:
    void add(const std::string& path) { m_paths.push_back(path); }
    // Removes every entry noted, newest first, a folder with all below it.
    void removeAll();

private:
    std::vector<std::string> m_paths;
};

// Closes a file descriptor when it goes out of scope.
class CUniqueFd
{
public:
    explicit CUniqueFd(int fd = -1) : m_nFd(fd) {}
    ~CUniqueFd();
    CUniqueFd(const CUniqueFd&) = delete;
    CUniqueFd& operator=(const CUniqueFd&) = delete;

    int get() const { return m_nFd; }
    bool isValid() const { return m_nFd >= 0; }
    // Hands the descriptor over; this object closes nothing then.
    int release();
    // Closes it now. False when the close reports an error: the last writes may not have
    // reached the disk.
    bool close();

private:
    int m_nFd;
};
