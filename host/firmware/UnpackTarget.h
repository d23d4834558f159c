#pragma once

#include <string>
#include <sys/types.h>

// Rules for what an unpacker may write below its target folder. Names come from archives and
// images that may be hostile, so nothing they name may reach outside the folder, follow a
// symbolic link or replace one.

// A relative path of an archive entry ("a/b/c.txt", "a/"): no "..", no leading slash, no
// backslash and no drive letter.
bool IsSafeEntryPath(const std::string& path);

// One name inside a folder: a safe entry path without slashes, and neither "." nor "..".
bool IsSafeEntryName(const std::string& name);

// Creates `path` when missing. True when it is now a real folder, not a link to one.
bool MakeFolder(const std::string& path);

// Creates every folder of `relativePath` below `root` up to its last slash.
bool MakeParentFolders(const std::string& root, const std::string& relativePath);

// Creates or truncates a file for writing without following a link at `path`. The owner may
// always write the file again; set-id and sticky bits are dropped. -1 when it cannot be created.
int CreateOutputFile(const std::string& path, mode_t mode);

// Writes all of `data`, retrying short writes. False on a write error.
bool WriteAll(int fd, const void* data, size_t length);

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

private:
    int m_nFd;
};
