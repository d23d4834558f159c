#pragma once

#include <cstddef>
#include <cstdint>

#include <QString>

// The fuzz input as a file, for readers that take a path: one file per process, in memory
// where /dev/shm exists, written afresh for each input and removed at the end.
class FuzzInputFile
{
public:
    FuzzInputFile();
    ~FuzzInputFile();
    FuzzInputFile(const FuzzInputFile&) = delete;
    FuzzInputFile& operator=(const FuzzInputFile&) = delete;

    // Writes the input and returns the file's path.
    const QString& write(const uint8_t* data, size_t size);

private:
    QString m_strPath;
};
