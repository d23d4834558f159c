#include "ConfigZipRequests.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "AutoTestKeys.h"
#include "common/SaveWhole.h"
#include "host/autotest/OwnFolder.h"
#include "host/core/CSocketManage.h"
#include "host/firmware/CDiyFirmware.h"
#include "host/firmware/UnzipToFolder.h"

namespace {

const char* const kJsonFolder = "JsonConfig";
const char* const kPlaybackFolder = "LocalPlayback";
const char* const kUpgradeFolder = "LocalUpgrade";

QString customConfigFolder()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/CustomConfig");
}

QString workFolder()
{
    return customConfigFolder() + QStringLiteral("/CustomConfig");
}

// The first file of `folder`, in the order the file system lists it, whose lower-case name
// contains one of `patterns`.
QFileInfo firstFileMatching(const QString& folder, const QStringList& patterns)
{
    const QFileInfoList entries = QDir(folder).entryInfoList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const QFileInfo& entry : entries) {
        if (!entry.isFile())
            continue;
        const QString name = entry.fileName().toLower();
        for (const QString& pattern : patterns) {
            if (name.contains(pattern))
                return entry;
        }
    }
    return QFileInfo();
}

// Puts a copy of the chosen file into the package's `subFolder`. Only a regular file is taken,
// opened without waiting: a pipe the page names would otherwise hold the export for good.
int placeChosenFile(const QString& package, const QString& chosen, const char* subFolder)
{
    const QString folder = package + QLatin1Char('/') + QLatin1String(subFolder);
    if (!OwnFolder::make(folder))
        return AUTOTEST_MKDIR_FAILED;
    const QString target = folder + QLatin1Char('/') + QFileInfo(chosen).fileName();
    return CDiyFirmware::copyIntoProduce(chosen, target) ? AUTOTEST_OK : AUTOTEST_COPY_FAILED;
}

// Writes the JSON text into the package; a failed write is answered, but the package is still
// made.
int placeJson(const QString& package, const QString& json)
{
    const QString folder = package + QLatin1Char('/') + QLatin1String(kJsonFolder);
    if (!OwnFolder::make(folder))
        return AUTOTEST_MKDIR_FAILED;
    QFile jsonFile(folder + QStringLiteral("/TempJson.json"));
    if (!jsonFile.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
        return AUTOTEST_TEMP_JSON_FAILED;
    const QByteArray jsonBytes = json.toUtf8();
    const bool written = jsonFile.write(jsonBytes) == jsonBytes.size() && closeWhole(jsonFile);
    return written ? AUTOTEST_OK : AUTOTEST_WRITE_FAILED;
}

// The package's tree becomes the work folder, so that a file picked from there for the next
// export is still found; a zip the page asked for inside the old work folder stays.
void keepAsWorkFolder(QTemporaryDir& package, const QString& zip)
{
    const QString work = QDir::cleanPath(QFileInfo(workFolder()).absoluteFilePath());
    if (QDir::cleanPath(QFileInfo(zip).absoluteFilePath()).startsWith(work + QLatin1Char('/')))
        return;
    CSocketManage::removeDirRecursively(work);
    if (QDir().rename(package.path(), workFolder()))
        package.setAutoRemove(false);
}

// Each export assembles its package in a fresh, empty folder: it holds only what this export
// names, never a file of an earlier one.
int exportPackage(Json::Value& answer, QString exportFolder, const QString& json,
                  const QString& playback, const QString& upgrade)
{
    // The default export folder also holds the package's assembly folder. The package goes
    // only where no other account can put it elsewhere; a folder the page names is not made.
    if (exportFolder.isEmpty())
        exportFolder = customConfigFolder();
    if (!OwnFolder::check(exportFolder) || !OwnFolder::make(customConfigFolder()))
        return AUTOTEST_MKDIR_FAILED;
    QTemporaryDir package(customConfigFolder() + QStringLiteral("/Export-XXXXXX"));
    if (!package.isValid())
        return AUTOTEST_MKDIR_FAILED;

    const int jsonRet = placeJson(package.path(), json);
    if (jsonRet != AUTOTEST_OK && jsonRet != AUTOTEST_WRITE_FAILED)
        return jsonRet;
    int ret = AUTOTEST_OK;
    if (!playback.isEmpty() &&
        (ret = placeChosenFile(package.path(), playback, kPlaybackFolder)) != AUTOTEST_OK)
        return ret;
    if (!upgrade.isEmpty() &&
        (ret = placeChosenFile(package.path(), upgrade, kUpgradeFolder)) != AUTOTEST_OK)
        return ret;

    const QString zip =
        exportFolder +
        QStringLiteral("/Custom_%1.zip")
            .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddhhmmss")));
    // A package that cannot be written whole leaves none, and an earlier one of the same name
    // as it was.
    if (!CDiyFirmware::zipDirectory(package.path(), zip))
        return AUTOTEST_ZIP_FAILED;
    keepAsWorkFolder(package, zip);
    answer["ExportPath"] = zip.toStdString();
    return jsonRet;
}

// The folder of one import: a new one, whose name tells when the import was made. Two imports of
// the same second get "_1", "_2"... after the second, so that neither unpacks over the other's
// files. A refused import takes back what it made.
class ImportFolder
{
public:
    static constexpr int kMaxSameSecond = 100;

    // False when no new folder could be made, or not as one of this user's own (OwnFolder).
    bool make()
    {
        QStringList madeParent;
        const bool bParent = OwnFolder::make(customConfigFolder(), &madeParent);
        m_bParentMade = !madeParent.isEmpty();
        if (!bParent)
            return false;
        const QString stamp =
            customConfigFolder() + QLatin1Char('/') +
            QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_hhmmss"));
        for (int i = 0; i < kMaxSameSecond; ++i) {
            const QString folder = i == 0 ? stamp : QStringLiteral("%1_%2").arg(stamp).arg(i);
            // Only a folder made now is this import's.
            QStringList made;
            if (OwnFolder::make(folder, &made) && !made.isEmpty()) {
                m_strFolder = folder;
                return true;
            }
            if (!QFileInfo::exists(folder))
                return false;
        }
        return false;
    }
    QString path() const { return m_strFolder; }
    void removeWhatWasMade() const
    {
        if (!m_strFolder.isEmpty())
            CSocketManage::removeDirRecursively(m_strFolder);
        if (m_bParentMade)
            QDir().rmdir(customConfigFolder()); // only while empty
    }

private:
    bool m_bParentMade = false;
    QString m_strFolder;
};

// Unpacks the package into a new import folder and answers its parts.
void importPackage(const QString& package, Json::Value& answer)
{
    ImportFolder made;
    if (!made.make()) {
        made.removeWhatWasMade();
        answer["Ret"] = AUTOTEST_MKDIR_FAILED;
        return;
    }
    const QString folder = made.path();
    // Entries that would land outside the import folder are refused by the unpacker.
    if (UnzipToFolder(QFile::encodeName(package).constData(),
                      QFile::encodeName(folder).constData()) < 0) {
        made.removeWhatWasMade();
        answer["Ret"] = AUTOTEST_UNZIP_FAILED;
        return;
    }

    const QFileInfo json =
        firstFileMatching(folder + QLatin1Char('/') + kJsonFolder, {QStringLiteral(".json")});
    if (json.exists()) {
        QFile file(json.filePath());
        if (file.open(QIODevice::ReadOnly | QIODevice::Text))
            answer["JsonConfigData"] = file.readAll().toStdString();
    }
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

} // namespace

// Unpacking and packing take as long as the files are large: both run off the server's thread.
void importCustomConfig(AutoTestRequest& request)
{
    Json::Value& answer = request.answer;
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
    if (packageInfo.suffix().toLower() != QLatin1String("zip")) {
        request.setRet(AUTOTEST_NOT_ZIP);
        return;
    }
    request.answerOffThread([package](Json::Value& imported) { importPackage(package, imported); });
}

void exportCustomConfig(AutoTestRequest& request)
{
    request.answer["ExportPath"] = "";
    const Json::Value& json = request.request;
    const auto exportFolder = AutoTestKeys::text(json, "ExportDirectory");
    const auto jsonText = AutoTestKeys::text(json, "JsonConfigStr");
    const auto upgrade = AutoTestKeys::text(json, "LocalUpgradeFilePath");
    const auto playback = AutoTestKeys::text(json, "LocalPlayBackVideoPath");
    if (!exportFolder || !jsonText || !upgrade || !playback || jsonText->isEmpty()) {
        request.setRet(AUTOTEST_BAD_REQUEST);
        return;
    }
    request.answerOffThread([exportFolder = *exportFolder, jsonText = *jsonText,
                             playback = *playback, upgrade = *upgrade](Json::Value& answer) {
        const int ret = exportPackage(answer, exportFolder, jsonText, playback, upgrade);
        answer["Ret"] = ret;
    });
}
