/*
 * Unpacks a chosen firmware program into the session's work folders and fills the session record
 * from it. dealUnzipWithProgram runs the steps in order: unzip the archive into the program
 * folder, read InstallDesc, take the hardware name, and refuse upgrade commands that remove the
 * device configuration. It then strips each partition image's header and extracts its cramfs or
 * squashfs tree, and last reads the device data and logo area from the custom configuration. The
 * steps that write draw on one CUnpackBudget of files, bytes and step time. Each step stores what
 * it found with setSessionInfo, and later steps, which fetch the record again, see it.
 */
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QtDebug>

#include "CDiyFirmware.h"
#include "CramfsExtractor.h"
#include "PartitionImage.h"
#include "ThreadBoundProcess.h"
#include "UnpackedTree.h"
#include "UnzipToFolder.h"
#include "common/LogLine.h"

namespace {

const QString kUnzipFunc = QStringLiteral("CDiyFirmware::dealUnzipWithProgram");
const QString kPartFunc = QStringLiteral("CDiyFirmware::makePartUnImag");
const QString kSquashfsFunc = QStringLiteral("CDiyFirmware::makeUnsquashfs");
constexpr int kImageHeaderSize = 64;
// How often a running tool is checked against its step's time.
constexpr int kToolPollMs = 100;

// Waits for `process` while its step's time lasts. False when it did not start, or had to be
// ended because the time was up or the unpack was asked to stop.
bool finishInTime(QProcess& process, const CUnpackBudget& budget)
{
    // Returns false when the tool cannot start at all, so a missing tool is reported as a failure
    // rather than as a success with no output.
    if (!process.waitForStarted())
        return false;
    // Polls every 100 ms so that the budget is checked while the tool runs; waitForFinished also
    // returns false once the process has already ended, which the state check catches.
    while (!process.waitForFinished(kToolPollMs)) {
        if (process.state() == QProcess::NotRunning)
            return true;
        if (budget.expired()) {
            // The killed tool is waited for, so no process outlives the step.
            process.kill();
            process.waitForFinished();
            return false;
        }
    }
    return true;
}

// 2 reports errors that unsquashfs went on after, all of them about what is dropped from the
// tree anyway: devices an ordinary user may not make, modes, links, extended attributes.
bool toolSucceeded(const QProcess& process)
{
    // A crash counts as a failure, whatever the exit code.
    return process.exitStatus() == QProcess::NormalExit &&
           (process.exitCode() == 0 || process.exitCode() == 2);
}

// Reads four bytes from `at` onward, most significant first: the bytes 00 10 00 00 give
// 0x00100000.
uint32_t bigEndianWord(const QByteArray& bytes, int at)
{
    return uint32_t(uchar(bytes[at])) << 24 | uint32_t(uchar(bytes[at + 1])) << 16 |
           uint32_t(uchar(bytes[at + 2])) << 8 | uint32_t(uchar(bytes[at + 3]));
}

// What "unsquashfs -lls" says an image holds: every line counts as an entry (a name with a line
// feed counts twice, which errs on the safe side), and a regular file's line
// ("-rw-r--r-- user/group size date time name") adds its size.
struct SquashfsListing {
    uint64_t entries = 0;
    uint64_t bytes = 0;

    // False once the listed tree no longer fits what `budget` has left.
    bool add(const QByteArray& line, const CUnpackBudget& budget)
    {
        // Counting every line keeps the count at or above the real number of entries.
        ++entries;
        const QList<QByteArray> fields = line.simplified().split(' ');
        const bool isFile = fields.size() >= 3 && fields[0].startsWith('-');
        // In a line such as "-rw-r--r-- root/root 4096 ..." the third field is the size, 4096;
        // directories and links add an entry but no bytes, and a size that does not parse reads as
        // 0.
        const uint64_t size = isFile ? fields[2].toULongLong() : 0;
        // Saturates at the largest value instead of wrapping, so a huge listed size cannot make
        // the total look small.
        bytes = size > UINT64_MAX - bytes ? UINT64_MAX : bytes + size;
        // Compared with what the budget has left, so the trees of earlier images of the same
        // unpack count too.
        return entries <= budget.filesLeft() && bytes <= budget.bytesLeft();
    }
};

// Lists the image's tree before anything of it is written. The listing is read as it comes,
// and the tool is ended as soon as the tree would not fit, so that a hostile image cannot fill
// memory with its listing either. 100, 300005 when the tree does not fit, or 300012.
int listSquashfs(const QString& tool, const QString& imagePath, const CUnpackBudget& budget,
                 SquashfsListing& listing)
{
    CThreadBoundProcess lister;
    // Errors are merged into the listing, so they count as lines and can only make the count
    // larger.
    lister.setProcessChannelMode(QProcess::MergedChannels);
    lister.start(tool, {QStringLiteral("-lls"), imagePath});
    if (!lister.waitForStarted()) {
        diyLog(kSquashfsFunc, LOG_ERROR,
               QStringLiteral("unsquashfs failed path:%1 error:%2")
                   .arg(imagePath, lister.errorString()));
        return DIY_SQUASHFS_TOOL;
    }
    QByteArray pending;
    bool fits = true;
    bool running = true;
    while (running && fits && !budget.expired()) {
        // The loop goes on while output arrives or the tool still runs, and stops early once the
        // tree exceeds the budget or the step's time is up.
        running = lister.waitForReadyRead(kToolPollMs) || lister.state() != QProcess::NotRunning;
        pending += lister.readAll();
        // Only whole lines are counted here; a trailing piece stays in pending until its line feed
        // arrives.
        for (int lineEnd; fits && (lineEnd = pending.indexOf('\n')) >= 0;) {
            fits = listing.add(pending.left(lineEnd), budget);
            pending.remove(0, lineEnd + 1);
        }
    }
    if (running) { // over the bounds, or out of time
        lister.kill();
        lister.waitForFinished();
    } else if (fits && !pending.isEmpty()) {
        fits = listing.add(pending, budget);
    }
    if (!fits) {
        diyLog(kSquashfsFunc, LOG_ERROR,
               QStringLiteral("unpack limit reached path:%1 entries:%2 bytes:%3")
                   .arg(imagePath)
                   .arg(listing.entries)
                   .arg(listing.bytes));
        return DIY_NO_MEMORY;
    }
    // A tool still running here was ended for lack of time, and is reported as a tool failure, not
    // as a tree that is too large.
    if (running || !toolSucceeded(lister)) {
        diyLog(kSquashfsFunc, LOG_ERROR,
               QStringLiteral("unsquashfs listing failed or timed out path:%1 exit:%2")
                   .arg(imagePath)
                   .arg(lister.exitCode()));
        return DIY_SQUASHFS_TOOL;
    }
    return DIY_OK;
}

// A folder that an upgrade command may not remove: the device's configuration folder, or a
// folder that holds it. The path is taken as the device would take it ("//", "/./", "..").
bool removesDeviceConfiguration(const std::string& folder)
{
    // Examples: "/mnt/mtd//Config/" and "/mnt" are refused, "/mnt/mtd/Config/sub" and "/mnt/mt"
    // are not, and a relative path is never refused.
    const QString cleaned = QDir::cleanPath(QString::fromStdString(folder));
    const QString configuration = QStringLiteral("/mnt/mtd/Config");
    // The "/" appended to the folder keeps a name prefix such as "/mnt/mt" from counting as a
    // parent of the configuration folder.
    return cleaned.startsWith(QLatin1Char('/')) &&
           (cleaned == configuration || cleaned == QLatin1String("/") ||
            configuration.startsWith(cleaned + QLatin1Char('/')));
}

// The images of a program folder: files whose names hold ".img" and "-x", by name.
QFileInfoList partitionImages(const QString& programFolder)
{
    QFileInfoList images;
    // Sorted by name with case ignored, so the part slots follow the image names in that order.
    const QFileInfoList entries =
        QDir(programFolder)
            .entryInfoList(QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot,
                           QDir::Name | QDir::IgnoreCase);
    for (const QFileInfo& entry : entries) {
        const QString name = entry.fileName();
        // Links are left out; only regular files of the folder are taken as images.
        if (entry.isFile() && !entry.isSymLink() &&
            name.contains(QLatin1String(".img"), Qt::CaseInsensitive) &&
            name.contains(QLatin1String("-x"), Qt::CaseInsensitive))
            images << entry;
    }
    return images;
}

// The text of `hardware` two characters long that begins 3 before its first "-", as a number.
int channelsOfHardware(const QString& hardware)
{
    // Example: "ABC16X-Y" has its dash at 6, so the characters at 3 and 4, "16", give 16 channels;
    // a dash before position 3, or characters that are not digits, give 0.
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
        // Example: the line NET_UPGRADE_FILE=abc.bin gives abc.bin; everything after the line's
        // first "=" is kept.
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
    // No colon means no build time.
    if (colon < 0)
        return {};
    const int lineFeed = text.indexOf(QLatin1Char('\n'));
    // With no line feed, or the first one before the colon, the rest of the text is taken: "build:
    // 123" gives " 123", leading space included.
    if (lineFeed < colon)
        return text.mid(colon + 1);
    return text.mid(colon + 1, lineFeed - colon - 1);
}

} // namespace

int CDiyFirmware::makeUnZipProgram(const QString& zipPath, const QString& targetFolder,
                                   CUnpackBudget& budget)
{
    // Returns UnzipToFolder's result unchanged; negative values are failures that the caller turns
    // into codes.
    return UnzipToFolder(QFile::encodeName(zipPath).constData(),
                         QFile::encodeName(targetFolder).constData(), budget);
}

int CDiyFirmware::dealUnzipWithProgram(const QString& zipPath, int nSessionID,
                                       CUnpackBudget& budget)
{
    diyLog(kUnzipFunc, LOG_NORMAL,
           QStringLiteral("dealUnzipWithProgram begin nSessionID:%1").arg(nSessionID));
    DIY_FIRMWARE_INFO info;
    int rc = getSessionInfo(nSessionID, info);
    if (rc != DIY_OK)
        return rc;

    const int unzipped = makeUnZipProgram(zipPath, info.szProgramPath, budget);
    if (unzipped < 0) {
        diyLog(kUnzipFunc, LOG_ERROR,
               QStringLiteral("makeUnZipProgram error path:%1 Ret:%2")
                   .arg(info.szProgramPath)
                   .arg(unzipped));
        // Only the over-limit result is told apart; every other negative result is a plain unzip
        // failure.
        return unzipped == kUnzipOverLimit ? DIY_NO_MEMORY : DIY_UNZIP_FAILED;
    }

    Json::Value installDesc;
    rc = readInstallDesc(info, installDesc);
    if (rc != DIY_OK)
        return rc;
    const Json::Value& hardware = installDesc["Hardware"];
    // Stored now because later steps fetch the record afresh and store it back, and
    // getDevInfoFormCustom reads szHardware from it.
    if (hardware.isString()) {
        info.szHardware = QString::fromStdString(hardware.asString());
        setSessionInfo(nSessionID, info);
    }
    if (info.szHardware.isEmpty())
        return DIY_NO_HARDWARE;

    diyLog(kUnzipFunc, LOG_NORMAL, QStringLiteral("confirmProgramUpall begin"));
    // Checked before any image is unpacked, so a program that would remove the device
    // configuration is refused before any tree is written.
    rc = confirmProgramUpall(nSessionID, installDesc);
    diyLog(kUnzipFunc, LOG_NORMAL, QStringLiteral("confirmProgramUpall end nRet:%1").arg(rc));
    if (rc != DIY_OK)
        return rc;

    diyLog(kUnzipFunc, LOG_NORMAL, QStringLiteral("makePartUnImag begin"));
    rc = unpackPartitionImages(info, nSessionID, budget);
    diyLog(kUnzipFunc, LOG_NORMAL, QStringLiteral("makePartUnImag end nRet:%1").arg(rc));
    if (rc != DIY_OK)
        return rc;

    QString partName;
    // partName comes back from getCustomConfigDir, and only the logo area check below uses it.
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
    QByteArray text;
    const int rc = readProgramFile(info.szProgramPath + QStringLiteral("/InstallDesc"), text,
                                   DIY_INSTALL_DESC_OPEN);
    // Only a missing file and the over-limit case stop here; other read results go on to the
    // parse, and text that is not a JSON object gives DIY_BAD_JSON.
    if (rc == DIY_INSTALL_DESC_OPEN || rc == DIY_NO_MEMORY) {
        diyLog(kUnzipFunc, LOG_ERROR,
               QStringLiteral("open file failed path:%1%2")
                   .arg(info.szProgramPath, QStringLiteral("/InstallDesc")));
        return rc;
    }
    if (!parseProgramJson(text, installDesc) || !installDesc.isObject()) {
        diyLog(kUnzipFunc, LOG_ERROR,
               QStringLiteral("read file failed InvalidJson path:%1%2")
                   .arg(info.szProgramPath, QStringLiteral("/InstallDesc")));
        return DIY_BAD_JSON;
    }
    return DIY_OK;
}

int CDiyFirmware::unpackPartitionImages(const DIY_FIRMWARE_INFO& info, int nSessionID,
                                        CUnpackBudget& budget)
{
    const QFileInfoList images = partitionImages(info.szProgramPath);
    // The record has a slot for ten partitions; a program with more is refused before any work.
    if (images.size() > DIY_FIRMWARE_INFO::kMaxParts) {
        diyLog(kPartFunc, LOG_ERROR,
               QStringLiteral("too many images count:%1 path:%2")
                   .arg(images.size())
                   .arg(info.szProgramPath));
        return DIY_LOGO_AREA;
    }
    for (int index = 0; index < images.size(); ++index) {
        // Each image starts its own step of m_stepTime on the budget shared by the whole unpack.
        budget.startStep(m_stepTime);
        // The image's place in the sorted list is its slot in stPartInfo.
        const int rc = makePartUnImag(images[index].fileName(), images[index].filePath(),
                                      nSessionID, index, budget);
        if (rc != DIY_OK)
            return rc;
    }
    return DIY_OK;
}

int CDiyFirmware::confirmProgramUpall(int nSessionID, const Json::Value& installDesc)
{
    const Json::Value& commands = installDesc["UpgradeCommand"];
    // A missing UpgradeCommand counts as malformed, while a value of another type is accepted with
    // nothing to check.
    if (commands.isNull())
        return DIY_BAD_JSON;
    if (!commands.isArray())
        return DIY_OK;
    for (const Json::Value& command : commands) {
        // Entries without both keys are skipped; an entry with both keys whose values are not
        // strings fails the whole program.
        if (!command.isObject() || !command.isMember("DirName") || !command.isMember("Command"))
            continue;
        const Json::Value& kind = command["Command"];
        const Json::Value& folder = command["DirName"];
        if (!kind.isString() || !folder.isString()) {
            diyLog(QStringLiteral("CDiyFirmware::confirmProgramUpall"), LOG_ERROR,
                   QStringLiteral("read UpgradeCommand failed json error"));
            return DIY_BAD_JSON;
        }
        // Example: {"Command": "RemoveDir", "DirName": "/mnt/mtd"} is refused, since that folder
        // holds the configuration folder.
        if (kind.asString() == "RemoveDir" && removesDeviceConfiguration(folder.asString()))
            return DIY_REMOVES_CONFIG;
    }
    return DIY_OK;
}

int CDiyFirmware::makePartUnImag(const QString& fileName, const QString& filePath, int nSessionID,
                                 int index, CUnpackBudget& budget)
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
    // The base is the name up to its first dot: "user-x.cramfs.img" gives "user-x", which names
    // the part's folder and is the key passed to the file system probe.
    const QString base = fileName.left(fileName.indexOf(QLatin1Char('.')));

    QFile image(filePath);
    if (!image.open(QIODevice::ReadOnly)) {
        diyLog(kPartFunc, LOG_ERROR, QStringLiteral("open file failed path:%1").arg(filePath));
        return DIY_IMAGE_OPEN;
    }
    const QByteArray header = image.read(kImageHeaderSize);
    image.close();
    // A file shorter than the header leaves both addresses at 0 and is refused below.
    if (header.size() == kImageHeaderSize) {
        // The big-endian words at bytes 16 to 19 and 20 to 23 of the header hold the start and end
        // address.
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
    // Until the tree is tamed, devices and modes of the image's choosing may lie inside.
    QFile::setPermissions(partFolder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QString stripped =
        partFolder + QLatin1Char('/') + QString(fileName).remove(QStringLiteral(".img"));
    const QByteArray strippedPath = QFile::encodeName(stripped);
    // The copy without its header counts among what the unpack writes.
    if (!budget.takeFiles() || !budget.takeBytes(uint64_t(image.size() - kImageHeaderSize))) {
        diyLog(kPartFunc, LOG_ERROR, QStringLiteral("unpack limit reached path:%1").arg(filePath));
        return DIY_NO_MEMORY;
    }
    const int stripResult =
        makeunimage(QFile::encodeName(filePath).constData(), strippedPath.constData());
    if (stripResult < 0) {
        diyLog(kPartFunc, LOG_ERROR,
               QStringLiteral("makeunimage failed path:%1 Ret:%2")
                   .arg(stripped, QString::number(stripResult)));
        // Negative results of makeunimage are kept apart by adding them to a base: -2 gives
        // DIY_HEADER_STRIP_BASE - 2.
        return DIY_HEADER_STRIP_BASE + stripResult;
    }
    part.nFsType =
        GetFileFSType(FSProbeStart, strippedPath.constData(), base.toLocal8Bit().constData(), 0);
    // Zero or below means the probe found no file system it knows.
    if (part.nFsType <= 0) {
        diyLog(kPartFunc, LOG_ERROR,
               QStringLiteral("GetFileFSType failed path:%1 Key:%2 Ret:%3")
                   .arg(stripped, base, QString::number(part.nFsType)));
        return DIY_IMAGE_FS_TYPE;
    }

    part.szRootPath = partFolder + QStringLiteral("/root");
    // Type 2 is unpacked with the unsquashfs tool; every other positive type goes to the cramfs
    // extractor.
    if (part.nFsType == 2) {
        rc = makeUnsquashfs(stripped, part.szRootPath, budget);
        if (rc != DIY_OK)
            return rc;
    } else {
        const int extracted = ExtractCramfsImage(
            strippedPath.constData(), QFile::encodeName(part.szRootPath).constData(), budget);
        if (extracted < 0) {
            diyLog(kPartFunc, LOG_ERROR,
                   QStringLiteral("ExtractCramfsImage failed path:%1 Ret:%2")
                       .arg(stripped, QString::number(extracted)));
            return extracted == kCramfsOverLimit ? DIY_NO_MEMORY : DIY_IMAGE_FS_TYPE;
        }
    }

    // The stripped copy is removed once its tree is out; if it cannot be removed, the part fails.
    if (!QFile::remove(stripped)) {
        diyLog(kPartFunc, LOG_ERROR, QStringLiteral("remove file failed path:%1").arg(stripped));
        return DIY_REMOVE_FAILED;
    }
    // Only a fully unpacked part is marked valid and stored, into its slot of the record fetched
    // at the start of this call, so parts stored by earlier images stay.
    part.bValid = true;
    info.stPartInfo[size_t(index)] = part;
    return setSessionInfo(nSessionID, info);
}

int CDiyFirmware::makeUnsquashfs(const QString& imagePath, const QString& rootFolder)
{
    // For callers without an unpack of their own: a fresh budget bounds this one image.
    CUnpackBudget budget = newBudget();
    return makeUnsquashfs(imagePath, rootFolder, budget);
}

int CDiyFirmware::makeUnsquashfs(const QString& imagePath, const QString& rootFolder,
                                 CUnpackBudget& budget)
{
    // Looked up on the search path at each call; without the tool the image is not touched.
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("unsquashfs"));
    if (tool.isEmpty()) {
        diyLog(kSquashfsFunc, LOG_ERROR,
               QStringLiteral("unsquashfs not found path:%1").arg(imagePath));
        return DIY_SQUASHFS_TOOL;
    }
    SquashfsListing listing;
    // Listing first means an image whose tree is over the budget is refused before anything is
    // written.
    const int listed = listSquashfs(tool, imagePath, budget, listing);
    if (listed != DIY_OK)
        return listed;

    CThreadBoundProcess unsquashfs;
    unsquashfs.setProcessChannelMode(QProcess::MergedChannels);
    // The tree is written into rootFolder without extended attributes.
    unsquashfs.start(tool, {QStringLiteral("-n"), QStringLiteral("-no-xattrs"),
                            QStringLiteral("-d"), rootFolder, imagePath});
    if (!finishInTime(unsquashfs, budget)) {
        diyLog(kSquashfsFunc, LOG_ERROR,
               QStringLiteral("unsquashfs failed or timed out path:%1 error:%2")
                   .arg(imagePath, unsquashfs.errorString()));
        return DIY_SQUASHFS_TOOL;
    }
    // The tool's merged output goes only to the debug log.
    qDebug().noquote() << QString::fromLocal8Bit(unsquashfs.readAll());
    if (!toolSucceeded(unsquashfs)) {
        diyLog(kSquashfsFunc, LOG_ERROR,
               QStringLiteral("unsquashfs failed path:%1 exit:%2")
                   .arg(imagePath)
                   .arg(unsquashfs.exitCode()));
        return DIY_SQUASHFS_TOOL;
    }
    // The budget is charged with the listed counts only after the tool succeeded; the listing has
    // already passed the check against what was left.
    budget.takeFiles(listing.entries);
    budget.takeBytes(listing.bytes);
    // The image chose the tree's modes and links: later steps read and copy its files, and the
    // session's end removes them.
    if (!TameUnpackedTree(QFile::encodeName(rootFolder).toStdString())) {
        diyLog(kSquashfsFunc, LOG_ERROR,
               QStringLiteral("unpacked tree kept links path:%1").arg(rootFolder));
        return DIY_SQUASHFS_TOOL;
    }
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
    QByteArray firmwareInfo;
    // Without a custom folder the path would name the file system's root.
    const int firmwareRead = customDir.isEmpty()
                                 ? DIY_BAD_JSON
                                 : readProgramFile(firmwareInfoPath, firmwareInfo, DIY_BAD_JSON);
    // Only the over-limit result passes straight through; any other failure goes on to the text
    // check.
    if (firmwareRead == DIY_NO_MEMORY)
        return firmwareRead;
    const QString firmwareText = QString::fromUtf8(firmwareInfo);
    if (firmwareText.isEmpty()) {
        diyLog(QStringLiteral("CDiyFirmware::getDevInfoFormCustom"), LOG_ERROR,
               QStringLiteral("read file failed file is empty path:%1").arg(firmwareInfoPath));
        return DIY_BAD_JSON;
    }

    info.szFirmName = upgradeFileName(firmwareText);
    // The firm name is checked first, so a name holding "IPC" wins over the hardware; with no
    // match, the record keeps its earlier device type.
    if (info.szFirmName.contains(QLatin1String("IPC")))
        info.nDevType = DIY_DEV_IPC;
    else if (info.szHardware.contains(QLatin1String("QRX")))
        info.nDevType = DIY_DEV_DVR;
    else if (info.szHardware.contains(QLatin1String("QRY")))
        info.nDevType = DIY_DEV_NVR;
    else if (info.szHardware.contains(QLatin1String("QRZ")))
        info.nDevType = DIY_DEV_QRZ;
    // A camera has one channel; recorders take theirs from the hardware name.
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
    // Nothing is stored on any earlier return, so a failure leaves the record as the previous step
    // stored it.
    return setSessionInfo(nSessionID, info);
}
