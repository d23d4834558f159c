#pragma once

#include <QFile>

// A file mapped read-only into memory for the life of the object.
class MappedFile
{
public:
    // PICTOR_NOERROR, PICTOR_ERR_FILE (cannot be opened or mapped) or PICTOR_ERR_FORMAT (empty).
    int open(const QString& path);
    const uchar* data() const { return m_pData; }
    size_t size() const { return m_nSize; }

private:
    QFile m_file;
    const uchar* m_pData = nullptr;
    size_t m_nSize = 0;
};
