/*
 * Opens a file read-only and maps the whole of it into memory, refusing an empty file as a format
 * error before mapping.
 */
#include "MappedFile.h"

#include "Pictor.h"

int MappedFile::open(const QString& path)
{
    m_file.setFileName(path);
    if (!m_file.open(QIODevice::ReadOnly))
        return PICTOR_ERR_FILE;
    if (m_file.size() == 0)
        return PICTOR_ERR_FORMAT;
    m_pData = m_file.map(0, m_file.size());
    if (!m_pData)
        return PICTOR_ERR_FILE;
    m_nSize = size_t(m_file.size());
    return PICTOR_NOERROR;
}
