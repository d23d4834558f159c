#include <QFileInfo>

#include "CDiyFirmware.h"
#include "DiyRequestParts.h"
#include "common/LogLine.h"

namespace {

const QString kPickFunc = QStringLiteral("WebSocketServerThread::onProgramChooserFinished");

const char* devTypeName(int devType)
{
    static const char* const kNames[] = {"IPC", "DVR", "NVR", "QRZ"};
    return devType >= DIY_DEV_IPC && devType <= DIY_DEV_QRZ ? kNames[devType] : "";
}

// Runs the unpack and the reads after it; the first failure is the result. What the
// configuration import writes counts in the unpack's budget.
int unpackAndRead(CDiyFirmware& firmware, const QString& zipPath, int nSessionID)
{
    CUnpackBudget budget = firmware.newBudget();
    int rc = firmware.dealUnzipWithProgram(zipPath, nSessionID, budget);
    diyLog(
        kPickFunc, LOG_NORMAL,
        QStringLiteral("dealUnzipWithProgram end nSessionID:%1 nRet:%2").arg(nSessionID).arg(rc));
    if (rc == DIY_OK)
        rc = firmware.readDiyVersion(nSessionID);
    if (rc == DIY_OK)
        rc = firmware.readProgromCustom(nSessionID, budget);
    if (rc == DIY_OK)
        rc = firmware.readPowerOnLogo(nSessionID);
    return rc;
}

void putDeviceData(const DIY_FIRMWARE_INFO& info, Json::Value& answer)
{
    const QString bootLogo = info.szProducePath + QStringLiteral("/logo/ostrel.jpg");
    answer["BootLogo"] = QFileInfo::exists(bootLogo) ? bootLogo.toStdString() : std::string();
    answer["DevType"] = devTypeName(info.nDevType);
    answer["FirmName"] = info.szFirmName.toStdString();
    answer["BuildTime"] = info.szBuildTime.toStdString();
    answer["DiyVersion"] = info.szDiyVersion.toStdString();
    answer["Hardware"] = info.szHardware.toStdString();
    answer["Channel"] = info.nChannel;
    answer["DecompressPath"] = info.szUnZipPath.toStdString();
}

} // namespace

void unpackChosenProgram(CDiyFirmware& firmware, const QString& path, int nSessionID,
                         Json::Value& answer)
{
    if (path.isEmpty()) {
        answer["Ret"] = DIY_NO_PROGRAM_CHOSEN;
        return;
    }
    // A new pick starts afresh: nothing of an earlier program of the session is kept.
    DIY_FIRMWARE_INFO earlier;
    bool cleared = true;
    if (firmware.getSessionInfo(nSessionID, earlier) == DIY_OK)
        cleared = firmware.removeWorkFolders(earlier);

    QString zipPath = path;
    zipPath.replace(QLatin1Char('\\'), QLatin1Char('/'));
    QString name = zipPath.mid(zipPath.lastIndexOf(QLatin1Char('/')) + 1);
    name.chop(4); // the archive's ".zip"
    const QString folderName = name + QLatin1Char('_') + QString::number(nSessionID);
    auto info = std::make_unique<DIY_FIRMWARE_INFO>();
    info->szZipFilePath = zipPath;
    info->szUnZipPath = firmware.applicationFolder() + QStringLiteral("/UnZip/") + folderName;
    info->szProgramPath = info->szUnZipPath + QStringLiteral("/Program");
    info->szProducePath = firmware.applicationFolder() + QStringLiteral("/Produce/") + folderName;
    diyLog(kPickFunc, LOG_NORMAL,
           QStringLiteral("UnzipPath:%1 produceZipPath:%2 nSessionID:%3")
               .arg(info->szProgramPath, info->szProducePath, QString::number(nSessionID)));
    // Session ids start again at 1 with every start: folders of an earlier run may be there,
    // and what is left of them must not mix with the new program.
    cleared = firmware.removeWorkFolders(*info) && cleared;
    const DIY_FIRMWARE_INFO folders = *info;
    firmware.addSessionInfo(nSessionID, std::move(info));
    int rc = DIY_REMOVE_FAILED;
    if (cleared) {
        CDiyFirmware::makePath(folders.szUnZipPath);
        CDiyFirmware::makePath(folders.szProgramPath);
        rc = unpackAndRead(firmware, zipPath, nSessionID);
    } else {
        diyLog(kPickFunc, LOG_ERROR,
               QStringLiteral("earlier work folders remain nSessionID:%1").arg(nSessionID));
    }
    if (rc == DIY_OK) {
        answer["WebError"] = firmware.dealProgromWebPart(nSessionID);
        DIY_FIRMWARE_INFO unpacked;
        rc = firmware.getSessionInfo(nSessionID, unpacked);
        if (rc == DIY_OK)
            putDeviceData(unpacked, answer);
    }
    if (rc != DIY_OK) {
        // Nothing of a failed unpack stays (other sessions' programs do), and the session has
        // no program: what needs one answers so and writes nothing.
        firmware.removeWorkFolders(folders);
        firmware.removeSessionInfo(nSessionID);
    }
    answer["Ret"] = rc;
}
