#pragma once

#include <zip.h>

// A zip archive open for reading, through libzip: it reads the zip64 end record too, so every
// entry of an archive of more than 65,535 entries is reached. A path that is no regular file
// (a pipe, a device) is not opened, and so never waited on.
class CZipArchive
{
public:
    explicit CZipArchive(const char* path);
    ~CZipArchive();
    CZipArchive(const CZipArchive&) = delete;
    CZipArchive& operator=(const CZipArchive&) = delete;

    // Null when the archive could not be opened.
    zip_t* get() const { return m_pArchive; }

private:
    zip_t* m_pArchive = nullptr;
};
