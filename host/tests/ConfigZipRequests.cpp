/*
 * Imports and exports custom configuration packages for the automatic tests. Import unpacks a zip
 * into a fresh folder and answers the JSON text and the paths of the first playback and upgrade
 * files in its JsonConfig, LocalPlayback and LocalUpgrade subfolders. Export rebuilds those
 * subfolders in a work folder, writes the given JSON there, and zips the work folder into a
 * timestamped package whose path it answers. Outcomes go through setRet.
 */
#include "ConfigZipRequests.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "AutoTestKeys.h"
#include "CDiyFirmware.h"
#include "CSocketManage.h"
#include "UnzipToFolder.h"

namespace {

const char* const kJsonFolder = "JsonConfig";
const char* const kPlaybackFolder = "LocalPlayback";
const char* const kUpgradeFolder = "LocalUpgrade";

QString customConfigFolder()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/CustomConfig");
}

// The work folder is one level below customConfigFolder, so a package written to the default
// export folder lands beside the zipped tree, not inside it.
QString workFolder()
{
    return customConfigFolder() + QStringLiteral("/CustomConfig");
}

// The first file of `folder`, in the order the file system lists it, whose lower-case name
// contains one of `patterns`.
QFileInfo firstFileMatching(const QString& folder, const QStringList& patterns)
{
    // Hidden and system entries are listed too. A missing folder gives an empty list, and the
    // empty QFileInfo returned then reports exists() as false.
    const QFileInfoList entries = QDir(folder).entryInfoList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const QFileInfo& entry : entries) {
        if (!entry.isFile())
            continue;
        const QString name = entry.fileName().toLower();
        for (const QString& pattern : patterns) {
            // This is a substring test, not a suffix test: 'a.json.bak' matches '.json'. A file is
            // taken by listing order, whatever the order of the patterns.
            if (name.contains(pattern))
                return entry;
        }
    }
    return QFileInfo();
}

// An empty folder at `folder`: emptied when it exists, made otherwise.
int prepareWorkFolder(const QString& folder)
{
    if (QFileInfo(folder).isDir())
        return CSocketManage::removeDirContents(folder, false) == 0 ? AUTOTEST_OK
                                                                    : AUTOTEST_CLEAR_FAILED;
    return QDir().mkpath(folder) ? AUTOTEST_OK : AUTOTEST_MKDIR_FAILED;
}

// Puts a copy of the chosen file into the work folder's `subFolder`, alone.
int placeChosenFile(const QString& chosen, const char* subFolder)
{
    const QString folder = workFolder() + QLatin1Char('/') + QLatin1String(subFolder);
    const QString target = folder + QLatin1Char('/') + QFileInfo(chosen).fileName();
    // When the chosen file already is the target, emptying the folder would delete the file to
    // copy, so it is left in place.
    if (QFileInfo(chosen).canonicalFilePath() == QFileInfo(target).canonicalFilePath() &&
        QFileInfo::exists(target))
        return AUTOTEST_OK;
    const int ret = prepareWorkFolder(folder);
    if (ret != AUTOTEST_OK)
        return ret;
    // The folder was just emptied, so QFile::copy, which does not overwrite, finds nothing in the
    // way.
    return QFile::copy(chosen, target) ? AUTOTEST_OK : AUTOTEST_COPY_FAILED;
}

int exportPackage(AutoTestRequest& request, QString exportFolder, const QString& json,
                  const QString& playback, const QString& upgrade)
{
    // An empty export folder means the default CustomConfig folder, which is made when it does not
    // exist.
    if (exportFolder.isEmpty()) {
        exportFolder = customConfigFolder();
        if (!QFileInfo(exportFolder).isDir() && !QDir().mkpath(exportFolder))
            return AUTOTEST_MKDIR_FAILED;
    }
    const QString jsonFolder = workFolder() + QLatin1Char('/') + QLatin1String(kJsonFolder);
    int ret = prepareWorkFolder(jsonFolder);
    if (ret != AUTOTEST_OK)
        return ret;
    QFile jsonFile(jsonFolder + QStringLiteral("/TempJson.json"));
    if (!jsonFile.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
        return AUTOTEST_TEMP_JSON_FAILED;
    const QByteArray jsonBytes = json.toUtf8();
    // A failed write is answered, but the package is still made.
    int writeRet = AUTOTEST_OK;
    if (jsonFile.write(jsonBytes) != jsonBytes.size() || !jsonFile.flush())
        writeRet = AUTOTEST_WRITE_FAILED;
    jsonFile.close();

    // An empty path means no file of that kind is placed.
    if (!playback.isEmpty() && (ret = placeChosenFile(playback, kPlaybackFolder)) != AUTOTEST_OK)
        return ret;
    if (!upgrade.isEmpty() && (ret = placeChosenFile(upgrade, kUpgradeFolder)) != AUTOTEST_OK)
        return ret;

    const QString package =
        exportFolder +
        QStringLiteral("/Custom_%1.zip")
            .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddhhmmss")));
    // A package that failed to zip is removed, so no partial zip stays in the export folder.
    if (!CDiyFirmware::zipDirectory(workFolder(), package)) {
        QFile::remove(package);
        return AUTOTEST_ZIP_FAILED;
    }
    request.answer["ExportPath"] = package.toStdString();
    // Returns AUTOTEST_OK, or AUTOTEST_WRITE_FAILED when the JSON was not fully written even
    // though the package exists.
    return writeRet;
}

} // namespace

void importCustomConfig(AutoTestRequest& request)
{
    Json::Value& answer = request.answer;
    // The three keys are set empty first, so every answer carries them, even after a failure.
    answer["JsonConfigData"] = "";
    answer["LocalUpgrade"] = "";
    answer["LocalPlayback"] = "";
    const QString package =
        AutoTestKeys::text(request.request, "ImportZipFilePath").value_or(QString());
    if (package.isEmpty()) {
        request.setRet(AUTOTEST_BAD_REQUEST);
        return;
    }
    const QFileInfo packageInfo(package);
    if (!packageInfo.exists()) {
        request.setRet(AUTOTEST_NO_INPUT_FILE);
        return;
    }
    // The suffix test ignores case, so 'CONF.ZIP' passes.
    if (packageInfo.suffix().toLower() != QLatin1String("zip")) {
        request.setRet(AUTOTEST_NOT_ZIP);
        return;
    }
    // Each import gets its own folder named by the current second, so earlier imports are kept.
    const QString folder = customConfigFolder() + QLatin1Char('/') +
                           QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_hhmmss"));
    if (!QDir().mkpath(folder)) {
        request.setRet(AUTOTEST_MKDIR_FAILED);
        return;
    }
    // Entries that would land outside the import folder are refused by the unpacker.
    if (UnzipToFolder(QFile::encodeName(package).constData(),
                      QFile::encodeName(folder).constData()) < 0) {
        request.setRet(AUTOTEST_UNZIP_FAILED);
        return;
    }

    const QFileInfo json =
        firstFileMatching(folder + QLatin1Char('/') + kJsonFolder, {QStringLiteral(".json")});
    if (json.exists()) {
        QFile file(json.filePath());
        if (file.open(QIODevice::ReadOnly | QIODevice::Text))
            answer["JsonConfigData"] = file.readAll().toStdString();
    }
    // Only files directly in the LocalPlayback subfolder are found, not files in deeper folders.
    const QFileInfo playback = firstFileMatching(
        folder + QLatin1Char('/') + kPlaybackFolder,
        {QStringLiteral(".h265x"), QStringLiteral(".h265"), QStringLiteral(".h264")});
    if (playback.exists())
        answer["LocalPlayback"] = playback.absoluteFilePath().toStdString();
    const QFileInfo upgrade =
        firstFileMatching(folder + QLatin1Char('/') + kUpgradeFolder, {QStringLiteral(".bin")});
    if (upgrade.exists())
        answer["LocalUpgrade"] = upgrade.absoluteFilePath().toStdString();
}

void exportCustomConfig(AutoTestRequest& request)
{
    request.answer["ExportPath"] = "";
    const Json::Value& json = request.request;
    const auto exportFolder = AutoTestKeys::text(json, "ExportDirectory");
    const auto jsonText = AutoTestKeys::text(json, "JsonConfigStr");
    const auto upgrade = AutoTestKeys::text(json, "LocalUpgradeFilePath");
    const auto playback = AutoTestKeys::text(json, "LocalPlayBackVideoPath");
    // All four keys must be present, and only the JSON text must be non-empty. Empty paths mean
    // the default export folder or no file.
    if (!exportFolder || !jsonText || !upgrade || !playback || jsonText->isEmpty()) {
        request.setRet(AUTOTEST_BAD_REQUEST);
        return;
    }
    request.setRet(exportPackage(request, *exportFolder, *jsonText, *playback, *upgrade));
}
