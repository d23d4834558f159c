/*
 * Opens a zip archive with libzip from a descriptor of a regular file; once libzip accepts the
 * descriptor, the archive owns it.
 */
#include "ZipArchive.h"

#include "RegularFile.h"
#include "UnpackTarget.h"

CZipArchive::CZipArchive(const char* path)
{
    if (!path)
        return;
    CUniqueFd file(OpenRegularFile(path, true));
    int error = ZIP_ER_OK;
    if (file.isValid() && (m_pArchive = zip_fdopen(file.get(), 0, &error)))
        file.release(); // the archive closes it
}

CZipArchive::~CZipArchive()
{
    if (m_pArchive)
        zip_discard(m_pArchive);
}
