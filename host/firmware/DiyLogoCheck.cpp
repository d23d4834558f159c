/*
 * Checks customer logo files against the limits of their logo type, copies accepted ones into the
 * session's produce folder, reads the power-on logo out of an unpacked program, checks the logo
 * area a program's ProductDefinition declares, and finds the version of the program's web part.
 * Logo types are the indexes 0 to 5: 0 and 1 are JPEG, 2 and 3 GIF, and 4 and 5 PNG. The same
 * index picks both the check in checkLogoFormat and the place in kLogoTargets, so the two must
 * keep the same order. The session methods first fetch the session's record with getSessionInfo
 * and fail when the session has none. A decode can be given up early through the DecodeGiveUp that
 * logoCheckLimit builds.
 */
#include <cstdio>
#include <memory>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QVector>

#include "CDiyFirmware.h"
#include "GifDecoder.h"
#include "LogoFiles.h"
#include "common/LogLine.h"

namespace {

// The widest and tallest JPEG logo accepted, in pixels; the PNG logos are held to their own fixed
// sizes instead.
constexpr int kLogoMaxWidth = 800;
constexpr int kLogoMaxHeight = 600;

const QString kCheckFunc = QStringLiteral("CDiyFirmware::checkLogoFormat");
const QString kWebPartFunc = QStringLiteral("CDiyFirmware::dealProgromWebPart");

// Where a logo of each type goes below the produce folder.
// Web logos go to "/webLogo", the others to "/logo".
struct LogoTarget {
    const char* subFolder; // below that folder, or empty
    const char* fileName;
};
// Indexed by logo type, so its order must follow the cases of checkLogoFormat; type 1, for
// instance, ends as "/logo/Colse/close.jpg" below the produce folder.
const LogoTarget kLogoTargets[] = {
    {"", "/ostrel.jpg"},           {"/Colse", "/close.jpg"},  {"/VideoLoss", "/videoLoss.gif"},
    {"/VideoBlank", "/blind.gif"}, {"", "/LoginTopLogo.png"}, {"", "/logo.png"},
};
// Six, the count of known types; dealWithLogo treats any type outside 0 to 5 as unknown.
constexpr int kLogoTypes = int(sizeof kLogoTargets / sizeof kLogoTargets[0]);

// The two JPEG logos and the words of their log lines.
struct JpegLogoRule {
    // File size limit in bytes, tested before the image is decoded, so an oversized file is
    // refused without decoding it.
    qint64 maxBytes;
    // Log formats; tooLarge takes the file's size as %1.
    const char* tooLarge;
    const char* loadFailed;
    const char* wrongSize;
    // The code returned when the decode fails, which differs between the two logos.
    int decodeFailed;
};
const JpegLogoRule kBootLogo{120000, "boot pmg size big:%1", "boot load failed",
                             "bool pmg size abnormal", DIY_BOOT_LOGO_DECODE};
const JpegLogoRule kCloseLogo{122880, "close pmg size big:%1", "close load failed",
                              "close pmg size abnormal", DIY_CLOSE_LOGO_DECODE};

// Adds a line only when a give-up predicate is set and already true, so that a decode failure
// caused by the time limit or a stop can be told apart from a broken file in the log.
void logGivenUp(const DecodeGiveUp& giveUp)
{
    if (giveUp && giveUp())
        diyLog(kCheckFunc, LOG_ERROR, QStringLiteral("logo check given up: time limit or stop"));
}

int checkJpegLogo(const QString& path, const JpegLogoRule& rule, const DecodeGiveUp& giveUp)
{
    // QFileInfo reports 0 for a file it cannot find, which passes this size test.
    const qint64 size = QFileInfo(path).size();
    if (size > rule.maxBytes) {
        diyLog(kCheckFunc, LOG_ERROR, QString::fromLatin1(rule.tooLarge).arg(size));
        return DIY_LOGO_TOO_LARGE;
    }
    const auto image = LoadJpegFile(QFile::encodeName(path).constData(), 0, giveUp);
    if (!image) {
        logGivenUp(giveUp);
        diyLog(kCheckFunc, LOG_ERROR, QString::fromLatin1(rule.loadFailed));
        return rule.decodeFailed;
    }
    // The reader rounds the width down to even; rows hold the picture's own width.
    const int width = image->pitch / 2;
    // Example: a pitch of 1700 gives a width of 850, over the limit of 800, so DIY_LOGO_SIZE; a
    // picture of height 0 is refused as well.
    if (width > kLogoMaxWidth || image->height > kLogoMaxHeight || image->height == 0) {
        diyLog(kCheckFunc, LOG_ERROR, QString::fromLatin1(rule.wrongSize));
        return DIY_LOGO_SIZE;
    }
    return kLogoAccepted;
}

int checkGifLogo(const QString& path, const char* name, int decodeFailed,
                 const DecodeGiveUp& giveUp)
{
    // GIF logos are only checked to decode; their size is not limited here.
    if (!LoadGifFile(QFile::encodeName(path).constData(), giveUp)) {
        logGivenUp(giveUp);
        diyLog(kCheckFunc, LOG_ERROR, QStringLiteral("%1 load failed").arg(name));
        return decodeFailed;
    }
    return kLogoAccepted;
}

// Example for type 4 (417 by 223): a 417 by 100 picture passes because its width matches, while
// 400 by 100 is refused.
int checkPngLogo(const QString& path, int width, int height)
{
    int actualWidth = 0;
    int actualHeight = 0;
    // A negative result from the reader means the PNG's size could not be read.
    if (GetPNGWidthHeight(QFile::encodeName(path).constData(), actualWidth, actualHeight) < 0) {
        diyLog(kCheckFunc, LOG_ERROR, QStringLiteral("web logo load failed"));
        return DIY_WEB_LOGO_READ;
    }
    // Only a picture that matches neither dimension is refused.
    if (actualWidth != width && actualHeight != height) {
        diyLog(kCheckFunc, LOG_ERROR, QStringLiteral("web logo resolution abnormal"));
        return DIY_WEB_LOGO_SIZE;
    }
    return kLogoAccepted;
}

// "0x..." as an unsigned number; 0 when the text does not start that way.
uint32_t hexAddress(const Json::Value& text)
{
    // Anything but a JSON string, missing keys included, counts as no address.
    if (!text.isString())
        return 0;
    unsigned int value = 0;
    // Only the first 31 characters are scanned, and the text must begin with a lowercase "0x":
    // "0x8000" gives 32768, while "8000" or "0X8000" gives 0.
    if (std::sscanf(text.asString().substr(0, 31).c_str(), "0x%x", &value) != 1)
        return 0;
    return value;
}

// Versions compare by their numbers, part by part ("10.0.0.0" is newer than "2.0.0.0"); a
// missing part counts as 0, and so does a part without leading digits.
bool olderThan(const QString& version, const QVector<uint>& oldest)
{
    const QStringList parts = version.split(QLatin1Char('.'));
    for (int i = 0; i < oldest.size(); ++i) {
        const QString part = i < parts.size() ? parts[i].trimmed() : QString();
        int digits = 0;
        // Only leading digits count: "3b" reads as 3 and "b3" as 0.
        while (digits < part.size() && part[digits].isDigit())
            ++digits;
        const uint number = part.left(digits).toUInt();
        if (number != oldest[i])
            return number < oldest[i];
    }
    return false;
}

QString versionOfWebPart(const QString& pluginVersion)
{
    const QString key = QStringLiteral("version_web=");
    const int at = pluginVersion.indexOf(key);
    if (at <= 0)
        return QStringLiteral("0.0.0.0");
    const int lineFeed = pluginVersion.indexOf(QLatin1Char('\n'), at);
    if (lineFeed < 0)
        return QStringLiteral("0.0.0.0");
    const int begin = at + key.size();
    // The character before the line feed is a ";" or a carriage return.
    QString version = pluginVersion.mid(begin, lineFeed - begin - 1);
    version.remove(QLatin1Char('"')).remove(QLatin1Char('\'')).remove(QLatin1Char(';'));
    return version;
}

} // namespace

int CDiyFirmware::checkLogoFormat(const QString& path, int logoType, const DecodeGiveUp& giveUp)
{
    // Types outside 0 to 5 pass unchecked; dealWithLogo gives them no file name of their own.
    switch (logoType) {
    case 0:
        return checkJpegLogo(path, kBootLogo, giveUp);
    case 1:
        return checkJpegLogo(path, kCloseLogo, giveUp);
    case 2:
        return checkGifLogo(path, "loss", DIY_LOSS_PICTURE_DECODE, giveUp);
    case 3:
        return checkGifLogo(path, "blind", DIY_BLIND_PICTURE_DECODE, giveUp);
    case 4:
        return checkPngLogo(path, 417, 223);
    case 5:
        return checkPngLogo(path, 200, 50);
    default:
        return kLogoAccepted;
    }
}

DecodeGiveUp CDiyFirmware::logoCheckLimit() const
{
    // Shared so that every copy of the returned std::function consults the same budget, whose step
    // of m_logoCheckTime starts here, when the limit is made, not when the decode begins.
    auto budget = std::make_shared<CUnpackBudget>(newBudget());
    budget->startStep(m_logoCheckTime);
    return [budget] { return budget->expired(); };
}

int CDiyFirmware::dealWithLogo(const QString& path, int logoType, int nSessionID)
{
    DIY_FIRMWARE_INFO info;
    if (getSessionInfo(nSessionID, info) != DIY_OK)
        return DIY_NO_SESSION;
    const bool known = logoType >= 0 && logoType < kLogoTypes;
    const bool webLogo = logoType == 4 || logoType == 5;
    QString folder = makePath(info.szProducePath + QLatin1String(webLogo ? "/webLogo" : "/logo"));
    QString target = folder;
    if (known) {
        const LogoTarget& where = kLogoTargets[logoType];
        // An empty subFolder keeps the file directly in the logo folder: type 0 lands at
        // "/logo/ostrel.jpg", type 3 at "/logo/VideoBlank/blind.gif".
        if (*where.subFolder)
            folder = makePath(folder + QLatin1String(where.subFolder));
        target = folder + QLatin1String(where.fileName);
    }
    // An unknown type names the folder itself, which a file cannot replace. The copy is held
    // to the bounds of an unpack, and ends when the customiser stops.
    CUnpackBudget budget = newBudget();
    if (QFileInfo(target).isDir() || !copyIntoProduce(path, target, &budget)) {
        diyLog(QStringLiteral("CDiyFirmware::dealWithLogo"), LOG_ERROR,
               QStringLiteral("copy file failed path:%1, DestPath:%2").arg(path, target));
        return DIY_LOGO_COPY;
    }
    return DIY_OK;
}

int CDiyFirmware::readPowerOnLogo(int nSessionID)
{
    DIY_FIRMWARE_INFO info;
    const int rc = getSessionInfo(nSessionID, info);
    if (rc != DIY_OK)
        return rc;
    const QString source = info.szUnZipPath + QStringLiteral("/logo-x/root/ostrel.jpg");
    QByteArray logo;
    const int read = readProgramFile(source, logo, DIY_FILE_OPEN);
    if (read == DIY_FILE_OPEN) // none, or a link the image made
        return DIY_OK;
    const QString target =
        makePath(info.szProducePath + QStringLiteral("/logo/")) + QStringLiteral("ostrel.jpg");
    // An empty logo is still written, as an empty file; any other read failure, or a failed write,
    // is reported as DIY_LOGO_COPY.
    if ((read != DIY_OK && read != DIY_FILE_EMPTY) || !writeProduceFile(target, logo)) {
        diyLog(QStringLiteral("CDiyFirmware::readPowerOnLogo"), LOG_ERROR,
               QStringLiteral("copy file failed path:%1 Destpath:%2").arg(source, target));
        return DIY_LOGO_COPY;
    }
    return DIY_OK;
}

int CDiyFirmware::getLogoPartInfoFromCustom(const QString& partName, int nSessionID,
                                            const Json::Value& installDesc)
{
    DIY_FIRMWARE_INFO info;
    int rc = getSessionInfo(nSessionID, info);
    if (rc != DIY_OK)
        return rc;
    if (partName.isEmpty())
        return DIY_NO_PART_NAME;
    // Only DVR and NVR programs are checked further; any other device type succeeds here.
    if (info.nDevType != DIY_DEV_DVR && info.nDevType != DIY_DEV_NVR)
        return DIY_OK;

    const QString func = QStringLiteral("CDiyFirmware::getLogoPartInfoFromCustom");
    // This loop only logs the first UpgradeCommand whose FileName starts with "logo-x". Entries
    // that are not objects or lack FileName are skipped, but a FileName that is not a string fails
    // the whole check.
    const Json::Value& commands = installDesc["UpgradeCommand"];
    if (commands.isArray()) {
        for (const Json::Value& command : commands) {
            const Json::Value fileName =
                command.isObject() ? command["FileName"] : Json::Value(Json::nullValue);
            if (fileName.isNull())
                continue;
            if (!fileName.isString()) {
                diyLog(func, LOG_ERROR, QStringLiteral("read Logo_x failed json error"));
                return DIY_BAD_JSON;
            }
            if (fileName.asString().compare(0, 6, "logo-x") == 0) {
                diyLog(func, LOG_NORMAL,
                       QStringLiteral("UpgradeCommand FileName:%1")
                           .arg(QString::fromStdString(fileName.asString())));
                break;
            }
        }
    }

    const QString definitionPath = info.szCustomPath + QStringLiteral("/ProductDefinition");
    Json::Value definition;
    rc = readJsonFromLocalFile(definitionPath, definition);
    diyLog(func, LOG_NORMAL,
           QStringLiteral("path:%1 nRet:%2").arg(definitionPath, QString::number(rc)));
    if (rc != DIY_OK)
        return rc;
    // LogoPartType must be present as a string, though its value is not used here.
    if (!definition.isObject() || !definition["LogoPartType"].isString())
        return DIY_NO_LOGO_PART_TYPE;

    const Json::Value& area = definition["LogoArea"];
    const uint32_t begin = area.isObject() ? hexAddress(area["Begin"]) : 0;
    const uint32_t end = area.isObject() ? hexAddress(area["End"]) : 0;
    // Both addresses must parse, and the area must not be empty or reversed: Begin "0x100000" with
    // End "0x80000" is refused.
    if (begin == 0 || begin >= end)
        return DIY_LOGO_AREA;
    // Succeeds at the first part slot that holds no unpacked image; when every slot is valid, the
    // result is DIY_LOGO_AREA.
    for (const DIY_PART_INFO& part : info.stPartInfo) {
        if (!part.bValid)
            return DIY_OK;
    }
    return DIY_LOGO_AREA;
}

int CDiyFirmware::dealProgromWebPart(int nSessionID)
{
    DIY_FIRMWARE_INFO info;
    const int rc = getSessionInfo(nSessionID, info);
    if (rc != DIY_OK)
        return rc;
    QString romfsRoot;
    QString userRoot;
    QString webFolder;
    // When several images match one name, the last one in slot order wins. A web-x part is
    // preferred, then a "web" folder of the user-x tree that holds files, then mnt/web below the
    // romfs-x tree.
    for (const DIY_PART_INFO& part : info.stPartInfo) {
        if (part.szImageName.contains(QLatin1String("romfs-x")))
            romfsRoot = part.szRootPath;
        if (part.szImageName.contains(QLatin1String("user-x")))
            userRoot = part.szRootPath;
        if (part.szImageName.contains(QLatin1String("web-x")))
            webFolder = part.szRootPath;
    }
    if (webFolder.isEmpty() && !userRoot.isEmpty()) {
        const QFileInfoList entries = QDir(userRoot).entryInfoList(
            QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);
        for (const QFileInfo& entry : entries) {
            // The first entry named exactly "web" ends this search; when it holds no plain files
            // it is not used, and the romfs tree is tried next.
            if (!entry.isDir() || entry.fileName() != QLatin1String("web"))
                continue;
            if (!QDir(entry.filePath()).entryList(QDir::Files).isEmpty())
                webFolder = entry.filePath();
            break;
        }
    }
    if (webFolder.isEmpty() && !romfsRoot.isEmpty())
        webFolder = findSubDirectory(romfsRoot, QStringLiteral("mnt"), QStringLiteral("web"));
    if (webFolder.isEmpty() || !QDir(webFolder).exists())
        return DIY_NO_WEB_FOLDER;

    const QString versionPath = webFolder + QStringLiteral("/pluginVersion.js");
    QByteArray versionFile;
    // An empty or unreadable pluginVersion.js counts as no plugin version; only the empty case is
    // logged.
    const int read = readProgramFile(versionPath, versionFile, DIY_NO_PLUGIN_VERSION);
    if (read == DIY_FILE_EMPTY)
        diyLog(kWebPartFunc, LOG_ERROR,
               QStringLiteral("read file failed file is empty path:%1").arg(versionPath));
    if (read != DIY_OK)
        return DIY_NO_PLUGIN_VERSION;
    return olderThan(versionOfWebPart(QString::fromUtf8(versionFile)), {2, 0, 0, 0})
               ? DIY_WEB_TOO_OLD
               : 0;
}
