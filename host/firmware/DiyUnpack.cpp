#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QtDebug>

#include "CDiyFirmware.h"
#include "CramfsExtractor.h"
#include "LogLine.h"
#include "PartitionImage.h"
#include "UnzipToFolder.h"

namespace {

const QString kUnzipFunc = QStringLiteral("CDiyFirmware::dealUnzipWithProgram");
const QString kPartFunc = QStringLiteral("CDiyFirmware::makePartUnImag");
constexpr int kImageHeaderSize = 64;

uint32_t bigEndianWord(const QByteArray& bytes, int at)
{
    return uint32_t(uchar(bytes[at])) << 24 | uint32_t(uchar(bytes[at + 1])) << 16 |
           uint32_t(uchar(bytes[at + 2])) << 8 | uint32_t(uchar(bytes[at + 3]));
}

// Keeps regular files and folders only, as the cramfs extractor does: the customiser later
// reads and copies files of these trees, and a link from a hostile image must not lead it to
// a file of the user's.
void dropLinksAndSpecialFiles(const QString& root)
{
    QDirIterator it(root, QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo entry = it.fileInfo();
        if (entry.isSymLink() || !(entry.isFile() || entry.isDir()))
            QFile::remove(entry.filePath());
    }
}

// The text of `hardware` two characters long that begins 3 before its first "-", as a number.
int channelsOfHardware(const QString& hardware)
{
    const int dash = hardware.indexOf(QLatin1Char('-'));
    if (dash < 3)
        return 0;
    bool ok = false;
    const int channels = hardware.mid(dash - 3, 2).toInt(&ok, 10);
    return ok ? channels : 0;
}

// The value of the first whole line holding NET_UPGRADE_FILE=; text after the last line feed
// is not a whole line.
QString upgradeFileName(const QString& firmwareInfo)
{
    int lineStart = 0;
    for (int lineEnd = firmwareInfo.indexOf(QLatin1Char('\n')); lineEnd >= 0;
         lineEnd = firmwareInfo.indexOf(QLatin1Char('\n'), lineStart)) {
        const QString line = firmwareInfo.mid(lineStart, lineEnd - lineStart);
        if (line.contains(QLatin1String("NET_UPGRADE_FILE=")))
            return line.mid(line.indexOf(QLatin1Char('=')) + 1);
        lineStart = lineEnd + 1;
    }
    return {};
}

// The text between the first ":" and the first line feed after it.
QString buildTimeOf(const QByteArray& buildTimeFile)
{
    const QString text = QString::fromUtf8(buildTimeFile);
    const int colon = text.indexOf(QLatin1Char(':'));
    if (colon < 0)
        return {};
    const int lineFeed = text.indexOf(QLatin1Char('\n'));
    if (lineFeed < colon)
        return text.mid(colon + 1);
    return text.mid(colon + 1, lineFeed - colon - 1);
}

} // namespace

int CDiyFirmware::makeUnZipProgram(const QString& zipPath, const QString& targetFolder)
{
    return UnzipToFolder(QFile::encodeName(zipPath).constData(),
                         QFile::encodeName(targetFolder).constData());
}

int CDiyFirmware::dealUnzipWithProgram(const QString& zipPath, int nSessionID)
{
    diyLog(kUnzipFunc, LOG_NORMAL,
           QStringLiteral("dealUnzipWithProgram begin nSessionID:%1").arg(nSessionID));
    DIY_FIRMWARE_INFO info;
    int rc = getSessionInfo(nSessionID, info);
    if (rc != DIY_OK)
        return rc;

    if (makeUnZipProgram(zipPath, info.szProgramPath) < 0) {
        diyLog(kUnzipFunc, LOG_ERROR,
               QStringLiteral("makeUnZipProgram error path:%1").arg(info.szProgramPath));
        return DIY_UNZIP_FAILED;
    }

    Json::Value installDesc;
    rc = readInstallDesc(info, installDesc);
    if (rc != DIY_OK)
        return rc;
    const Json::Value& hardware = installDesc["Hardware"];
    if (hardware.isString()) {
        info.szHardware = QString::fromStdString(hardware.asString());
        setSessionInfo(nSessionID, info);
    }
    if (info.szHardware.isEmpty())
        return DIY_NO_HARDWARE;

    diyLog(kUnzipFunc, LOG_NORMAL, QStringLiteral("confirmProgramUpall begin"));
    rc = confirmProgramUpall(nSessionID, installDesc);
    diyLog(kUnzipFunc, LOG_NORMAL, QStringLiteral("confirmProgramUpall end nRet:%1").arg(rc));
    if (rc != DIY_OK)
        return rc;

    diyLog(kUnzipFunc, LOG_NORMAL, QStringLiteral("makePartUnImag begin"));
    rc = unpackPartitionImages(info, nSessionID);
    diyLog(kUnzipFunc, LOG_NORMAL, QStringLiteral("makePartUnImag end nRet:%1").arg(rc));
    if (rc != DIY_OK)
        return rc;

    QString partName;
    const QString customDir = getCustomConfigDir(nSessionID, partName);
    diyLog(kUnzipFunc, LOG_NORMAL, QStringLiteral("getDevInfoFormCustom begin"));
    rc = getDevInfoFormCustom(customDir, nSessionID);
    diyLog(kUnzipFunc, LOG_NORMAL, QStringLiteral("getDevInfoFormCustom end nRet:%1").arg(rc));
    if (rc != DIY_OK)
        return rc;

    diyLog(kUnzipFunc, LOG_NORMAL, QStringLiteral("getLogoPartInfoFromCustom begin"));
    rc = getLogoPartInfoFromCustom(partName, nSessionID, installDesc);
    diyLog(kUnzipFunc, LOG_NORMAL, QStringLiteral("getLogoPartInfoFromCustom end nRet:%1").arg(rc));
    return rc;
}

int CDiyFirmware::readInstallDesc(const DIY_FIRMWARE_INFO& info, Json::Value& installDesc)
{
    const QString path = info.szProgramPath + QStringLiteral("/InstallDesc");
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        diyLog(kUnzipFunc, LOG_ERROR,
               QStringLiteral("open file failed path:%1%2")
                   .arg(info.szProgramPath, QStringLiteral("/InstallDesc")));
        return DIY_INSTALL_DESC_OPEN;
    }
    const qint64 size = file.size();
    const QByteArray text = file.read(size);
    if (text.size() < size) {
        diyLog(kUnzipFunc, LOG_ERROR,
               QStringLiteral("read file failed path:%1%2")
                   .arg(info.szProgramPath, QStringLiteral("/InstallDesc")));
        return DIY_INSTALL_DESC_READ;
    }
    const Json::CharReaderBuilder builder;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    if (!reader->parse(text.constData(), text.constData() + text.size(), &installDesc, &errors) ||
        !installDesc.isObject()) {
        diyLog(kUnzipFunc, LOG_ERROR,
               QStringLiteral("read file failed InvalidJson path:%1%2")
                   .arg(info.szProgramPath, QStringLiteral("/InstallDesc")));
        return DIY_BAD_JSON;
    }
    return DIY_OK;
}

int CDiyFirmware::unpackPartitionImages(const DIY_FIRMWARE_INFO& info, int nSessionID)
{
    const QFileInfoList entries =
        QDir(info.szProgramPath)
            .entryInfoList(QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot,
                           QDir::Name | QDir::IgnoreCase);
    int index = 0;
    for (const QFileInfo& entry : entries) {
        const QString name = entry.fileName();
        if (!entry.isFile() || !name.contains(QLatin1String(".img"), Qt::CaseInsensitive) ||
            !name.contains(QLatin1String("-x"), Qt::CaseInsensitive))
            continue;
        if (index == DIY_FIRMWARE_INFO::kMaxParts) {
            diyLog(kPartFunc, LOG_ERROR, QStringLiteral("too many images path:%1").arg(name));
            return DIY_IMAGE_OPEN;
        }
        const int rc = makePartUnImag(name, entry.filePath(), nSessionID, index++);
        if (rc != DIY_OK)
            return rc;
    }
    return DIY_OK;
}

int CDiyFirmware::confirmProgramUpall(int nSessionID, const Json::Value& installDesc)
{
    const Json::Value& commands = installDesc["UpgradeCommand"];
    if (commands.isNull())
        return DIY_BAD_JSON;
    if (!commands.isArray())
        return DIY_OK;
    for (const Json::Value& command : commands) {
        if (!command.isObject() || !command.isMember("DirName") || !command.isMember("Command"))
            continue;
        const Json::Value& kind = command["Command"];
        const Json::Value& folder = command["DirName"];
        if (!kind.isString() || !folder.isString()) {
            diyLog(QStringLiteral("CDiyFirmware::confirmProgramUpall"), LOG_ERROR,
                   QStringLiteral("read UpgradeCommand failed json error"));
            return DIY_BAD_JSON;
        }
        if (kind.asString() == "RemoveDir" &&
            (folder.asString() == "/mnt/mtd/Config/" || folder.asString() == "/mnt/mtd/"))
            return DIY_REMOVES_CONFIG;
    }
    return DIY_OK;
}

int CDiyFirmware::makePartUnImag(const QString& fileName, const QString& filePath, int nSessionID,
                                 int index)
{
    DIY_FIRMWARE_INFO info;
    int rc = getSessionInfo(nSessionID, info);
    if (rc != DIY_OK)
        return rc;
    if (index < 0 || index >= DIY_FIRMWARE_INFO::kMaxParts)
        return DIY_IMAGE_OPEN;
    DIY_PART_INFO part;
    part.szImageName = fileName;
    part.szImagePath = filePath;
    const QString base = fileName.left(fileName.indexOf(QLatin1Char('.')));

    QFile image(filePath);
    if (!image.open(QIODevice::ReadOnly)) {
        diyLog(kPartFunc, LOG_ERROR, QStringLiteral("open file failed path:%1").arg(filePath));
        return DIY_IMAGE_OPEN;
    }
    const QByteArray header = image.read(kImageHeaderSize);
    image.close();
    if (header.size() == kImageHeaderSize) {
        part.nStartAddr = bigEndianWord(header, 16);
        part.nEndAddr = bigEndianWord(header, 20);
    }
    if (part.nStartAddr == 0 || part.nEndAddr == 0) {
        diyLog(
            kPartFunc, LOG_ERROR,
            QStringLiteral("get Image Address path:%1 start:%2 end:%3")
                .arg(filePath, QString::number(part.nStartAddr), QString::number(part.nEndAddr)));
        return DIY_IMAGE_ADDRESS;
    }

    const QString partFolder = makePath(info.szUnZipPath + QLatin1Char('/') + base);
    const QString stripped =
        partFolder + QLatin1Char('/') + QString(fileName).remove(QStringLiteral(".img"));
    const QByteArray strippedPath = QFile::encodeName(stripped);
    const int stripResult =
        makeunimage(QFile::encodeName(filePath).constData(), strippedPath.constData());
    if (stripResult < 0) {
        diyLog(kPartFunc, LOG_ERROR,
               QStringLiteral("makeunimage failed path:%1 Ret:%2")
                   .arg(stripped, QString::number(stripResult)));
        return DIY_HEADER_STRIP_BASE + stripResult;
    }
    part.nFsType =
        GetFileFSType(FSProbeStart, strippedPath.constData(), base.toLocal8Bit().constData(), 0);
    if (part.nFsType <= 0) {
        diyLog(kPartFunc, LOG_ERROR,
               QStringLiteral("GetFileFSType failed path:%1 Key:%2 Ret:%3")
                   .arg(stripped, base, QString::number(part.nFsType)));
        return DIY_IMAGE_FS_TYPE;
    }

    part.szRootPath = partFolder + QStringLiteral("/root");
    if (part.nFsType == 2)
        makeUnsquashfs(stripped, part.szRootPath);
    else // damage inside the image shows in the tree only
        ExtractCramfsImage(strippedPath.constData(),
                           QFile::encodeName(part.szRootPath).constData());

    if (!QFile::remove(stripped)) {
        diyLog(kPartFunc, LOG_ERROR, QStringLiteral("remove file failed path:%1").arg(stripped));
        return DIY_REMOVE_FAILED;
    }
    part.bValid = true;
    info.stPartInfo[size_t(index)] = part;
    return setSessionInfo(nSessionID, info);
}

int CDiyFirmware::makeUnsquashfs(const QString& imagePath, const QString& rootFolder)
{
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("unsquashfs"));
    if (tool.isEmpty()) {
        diyLog(QStringLiteral("CDiyFirmware::makeUnsquashfs"), LOG_ERROR,
               QStringLiteral("unsquashfs not found path:%1").arg(imagePath));
        return DIY_OK;
    }
    QProcess unsquashfs;
    unsquashfs.start(tool, {QStringLiteral("-n"), QStringLiteral("-no-xattrs"),
                            QStringLiteral("-d"), rootFolder, imagePath});
    unsquashfs.waitForFinished(-1);
    qDebug().noquote() << QString::fromLocal8Bit(unsquashfs.readAllStandardError());
    qDebug().noquote() << QString::fromLocal8Bit(unsquashfs.readAllStandardOutput());
    dropLinksAndSpecialFiles(rootFolder);
    return DIY_OK;
}

int CDiyFirmware::getDevInfoFormCustom(const QString& customDir, int nSessionID)
{
    DIY_FIRMWARE_INFO info;
    const int rc = getSessionInfo(nSessionID, info);
    if (rc != DIY_OK)
        return rc;
    info.szCustomPath = customDir;

    const QString firmwareInfoPath = customDir + QStringLiteral("/FirmwareInfo");
    QFile firmwareInfo(firmwareInfoPath);
    // Without a custom folder the path would name the file system's root.
    const QString firmwareText = !customDir.isEmpty() && firmwareInfo.open(QIODevice::ReadOnly)
                                     ? QString::fromUtf8(firmwareInfo.readAll())
                                     : QString();
    if (firmwareText.isEmpty()) {
        diyLog(QStringLiteral("CDiyFirmware::getDevInfoFormCustom"), LOG_ERROR,
               QStringLiteral("read file failed file is empty path:%1").arg(firmwareInfoPath));
        return DIY_BAD_JSON;
    }

    info.szFirmName = upgradeFileName(firmwareText);
    if (info.szFirmName.contains(QLatin1String("IPC")))
        info.nDevType = DIY_DEV_IPC;
    else if (info.szHardware.contains(QLatin1String("QRX")))
        info.nDevType = DIY_DEV_DVR;
    else if (info.szHardware.contains(QLatin1String("QRY")))
        info.nDevType = DIY_DEV_NVR;
    else if (info.szHardware.contains(QLatin1String("QRZ")))
        info.nDevType = DIY_DEV_QRZ;
    info.nChannel = info.nDevType == DIY_DEV_IPC ? 1 : channelsOfHardware(info.szHardware);

    // Recorders carry their build time in tq_version.
    if (info.nDevType != DIY_DEV_IPC && QDir(customDir + QStringLiteral("/tq_version")).exists()) {
        QByteArray buildTime;
        const int read =
            getBinDataFromLocalFile(customDir + QStringLiteral("/tq_version/buildtime"), buildTime);
        diyLog(QStringLiteral("CDiyFirmware::getDevInfoFormCustom"), LOG_NORMAL,
               QStringLiteral("getBinDataFromLocalFile nRet:%1").arg(read));
        if (read != DIY_OK)
            return read;
        info.szBuildTime = buildTimeOf(buildTime);
    }

    diyLog(QStringLiteral("CDiyFirmware::getDevInfoFormCustom"), LOG_ERROR,
           QStringLiteral("curdev devType:%1 Channel:%2").arg(info.nDevType).arg(info.nChannel));
    return setSessionInfo(nSessionID, info);
}
