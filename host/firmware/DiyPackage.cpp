#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtDebug>

#include <zip.h>

#include "CDiyFirmware.h"
#include "PackageDraft.h"

namespace {

// The files to pack below `folder`, by name, each folder where it stands. False when the walk
// was asked to stop.
bool listFiles(const QString& folder, const QString& skipFile, const std::atomic<bool>* stop,
               QStringList& files)
{
    const QFileInfoList entries = QDir(folder).entryInfoList(
        QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);
    for (const QFileInfo& entry : entries) {
        if (stop && stop->load())
            return false;
        if (entry.isSymLink()) // the packed tree is the customiser's own: it makes no links
            continue;
        if (entry.isDir()) {
            if (!listFiles(entry.filePath(), skipFile, stop, files))
                return false;
        } else if (entry.absoluteFilePath() != skipFile) {
            files << entry.filePath();
        }
    }
    return true;
}

// Asked by libzip while it writes the package.
int packingCancelled(zip_t*, void* stop)
{
    return static_cast<const std::atomic<bool>*>(stop)->load() ? 1 : 0;
}

// Writes `files` into a package at `zipFile`, each as the entry named by its path below
// `root`. A full disk, a file that cannot be read or a stop leave no package; past 65,535
// entries it writes the zip64 end record.
bool writePackage(const QString& zipFile, const QStringList& files, const QString& root,
                  const std::atomic<bool>* stop)
{
    int error = ZIP_ER_OK;
    zip_t* package =
        zip_open(QFile::encodeName(zipFile).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!package)
        return false;
    if (stop)
        zip_register_cancel_callback_with_state(package, packingCancelled, nullptr,
                                                const_cast<std::atomic<bool>*>(stop));
    for (const QString& path : files) {
        zip_source_t* data = zip_source_file(package, QFile::encodeName(path).constData(), 0, -1);
        const QByteArray name = path.mid(root.size() + 1).toUtf8();
        if (!data || zip_file_add(package, name.constData(), data, ZIP_FL_ENC_UTF_8) < 0) {
            qWarning() << "cannot pack" << path << zip_strerror(package);
            if (data)
                zip_source_free(data);
            zip_discard(package);
            return false;
        }
        qDebug() << "zip entry" << name << root;
    }
    if (zip_close(package) != 0) {
        qWarning() << "cannot write package" << zipFile << zip_strerror(package);
        zip_discard(package);
        return false;
    }
    return true;
}

} // namespace

bool CDiyFirmware::zipDirectory(const QString& folder, const QString& zipFile,
                                const std::atomic<bool>* stop)
{
    // The package goes where the user chose: a pipe or a device there would hold the writer.
    const QFileInfo target(zipFile);
    if (target.exists() && !target.isFile())
        return false;
    // Listed before the package is begun: a package saved inside the folder it packs packs
    // neither itself nor its draft.
    QStringList files;
    if (!listFiles(folder, target.absoluteFilePath(), stop, files))
        return false;
    // Written whole beside its place before it takes it: a kill at any moment leaves the
    // earlier package or the new one, and a draft that the next start removes.
    CPackageDraft draft(zipFile);
    if (!draft.isValid())
        return false;
    // libzip writes no file for an archive without entries: an empty package is only its end
    // record.
    const bool written =
        files.isEmpty()
            ? writeProduceFile(draft.file(), QByteArray("PK\x05\x06") + QByteArray(18, '\0'))
            : writePackage(draft.file(), files, folder, stop);
    return written && draft.commit();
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
