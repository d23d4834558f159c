#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtDebug>
#include <private/qzipwriter_p.h>

#include "CDiyFirmware.h"

bool CDiyFirmware::zipDirectory(const QString& folder, const QString& zipFile)
{
    QZipWriter writer(zipFile, QIODevice::WriteOnly | QIODevice::Truncate);
    if (writer.status() != QZipWriter::NoError)
        return false;
    // A package saved inside the folder it packs must not pack itself.
    const bool walked =
        addDirectoryToZip(writer, folder, folder, QFileInfo(zipFile).absoluteFilePath());
    writer.close();
    if (walked && writer.status() == QZipWriter::NoError)
        return true;
    QFile::remove(zipFile); // no package rather than one with files missing
    return false;
}

bool CDiyFirmware::addDirectoryToZip(QZipWriter& writer, const QString& folder, const QString& root,
                                     const QString& skipFile)
{
    const QFileInfoList entries = QDir(folder).entryInfoList(
        QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);
    for (const QFileInfo& entry : entries) {
        if (entry.isSymLink()) // the packed tree is the customiser's own: it makes no links
            continue;
        if (entry.isDir()) {
            if (!addDirectoryToZip(writer, entry.filePath(), root, skipFile))
                return false;
            continue;
        }
        if (entry.absoluteFilePath() == skipFile)
            continue;
        // A file that cannot be read would be missing from the package.
        QFile file(entry.filePath());
        if (!file.open(QIODevice::ReadOnly)) {
            qWarning() << "cannot pack" << entry.filePath() << file.errorString();
            return false;
        }
        const QString name = entry.filePath().mid(root.size() + 1);
        writer.addFile(name, file.readAll());
        qDebug() << "zip entry" << name << folder << root;
    }
    return true;
}

int CDiyFirmware::clearDirectory(const QString& folder, bool removeFolder)
{
    QDir dir(folder);
    if (!dir.exists())
        return DIY_NO_FOLDER;
    const QFileInfoList entries =
        dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo& entry : entries) {
        if (entry.isDir() && !entry.isSymLink()) {
            const int rc = clearDirectory(entry.filePath(), removeFolder);
            dir.rmdir(entry.fileName());
            if (rc != DIY_OK)
                return rc;
            continue;
        }
        if (!entry.isSymLink()) // a link's target is not ours to change
            QFile::setPermissions(entry.filePath(), QFile::ReadOwner | QFile::WriteOwner);
        if (!QFile::remove(entry.filePath()))
            return DIY_REMOVE_FAILED;
    }
    if (!removeFolder)
        return DIY_OK;
    return QDir().rmdir(folder) ? DIY_OK : DIY_REMOVE_FAILED;
}
