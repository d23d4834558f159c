#pragma once

// Files of this process cannot grow past `bytes` while it lives, as on a full disk: a write
// beyond it fails with EFBIG (the signal that would end the process is ignored meanwhile).
class FileSizeLimit
{
public:
    explicit FileSizeLimit(unsigned long long bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    unsigned long long m_nOldLimit = 0;
    void (*m_oldHandler)(int) = nullptr;
};
