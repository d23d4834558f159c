/*
 * Points the process-wide OstrelLoader at the scratch copy's x64/libostrel.so, passing the path in
 * the file system's encoding.
 */
#include "OstrelLibrary.h"

#include <QFile>

#include "platform/ostrel/OstrelLoader.h"

bool loadOstrelLibrary(const ScratchBin& bin)
{
    return OstrelLoader::instance().load(
        QFile::encodeName(bin.filePath(QStringLiteral("x64/libostrel.so"))).toStdString());
}
