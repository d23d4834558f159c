// Extra test and production operations ("MainType" 302). Sentamo reads the answers to
// SubTypes 3, 17 and 18 on their way to the page and takes its test folders from them.

#include <functional>

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QHostAddress>
#include <QNetworkInterface>
#include <QSet>
#include <QtDebug>

#include "plugin/base/CDataCenter.h"
#include "plugin/base/LightWeightLog.h"
#include "plugin/base/PluginJson.h"
#include "plugin/base/PluginResult.h"
#include "plugin/core/CPluginManage.h"
#include "plugin/core/DeviceConfigFiles.h"
#include "plugin/core/FolderOpener.h"
#include "plugin/core/LocalFolders.h"
#include "plugin/core/TestResultCodes.h"
#include "plugin/media/LocalInfo.h"
#include "plugin/media/PlayWidget.h"

namespace {

enum {
    kPrepareResultFolder = 3,
    kOpenFolders = 4,
    kLeaveFullScreen = 5,
    kReadDeviceConfig = 7,
    kSendDeviceConfig = 8,
    kEndOfTest = 17,
    kReportFolders = 18
};

// "<device model>_<build year><month><day>"; the model comes from the device and names a
// folder, so a separator or control character in it becomes "_".
QString resultFolderName(const DEV_SESSION_INFO& device)
{
    QString model = QString::fromLocal8Bit(
        device.szDevText1, int(strnlen(device.szDevText1, sizeof device.szDevText1)));
    for (QChar& c : model) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.unicode() < 0x20)
            c = QLatin1Char('_');
    }
    return QStringLiteral("%1_%2%3%4")
        .arg(model)
        .arg(device.nBuildYear)
        .arg(device.nBuildMonth)
        .arg(device.nBuildDay);
}

// The first IPv4 address of the computer that is not the loopback address.
QString hostAddress()
{
    for (const QHostAddress& address : QNetworkInterface::allAddresses()) {
        bool isIPv4 = false;
        address.toIPv4Address(&isIPv4);
        if (isIPv4 && address != QHostAddress(QHostAddress::LocalHost)) {
            qDebug().noquote() << address.toString();
            return address.toString();
        }
    }
    return QHostAddress(QHostAddress::LocalHost).toString();
}

// Removes the folder with all its content; a symbolic link is removed, never followed.
bool removeFolder(const QString& folder)
{
    if (QFileInfo(folder).isSymLink())
        return QFile::remove(folder);
    return CDataCenter::deleteDir(folder, true) == 0;
}

void prepareResultFolder(const DEV_SESSION_INFO& device, QString& resultFolder, Json::Value& answer)
{
    resultFolder = QDir(LocalSettings::applicationFolder()).filePath(resultFolderName(device));
    answer["ExportTestResultPath"] = resultFolder.toStdString();
    const QString address = hostAddress();
    printPluginLog(QStringLiteral("Qt Get Host IP Address : %1").arg(address),
                   "CPluginManage::onMainMsgExtraOperation");
    answer["HostIP"] = address.toStdString();
    answer["ResultFilePath"] = resultFolder.toStdString();
    const QFileInfo info(resultFolder);
    if (info.exists() || info.isSymLink()) {
        if (!removeFolder(resultFolder)) {
            answer["Ret"] = kRetFolderNotRemoved;
            return;
        }
    }
    if (!QDir().mkdir(resultFolder))
        answer["Ret"] = kRetFolderNotMade;
}

// Each folder is opened once, and one request opens at most as many as may run at once; the
// rest of a request are refused once it has opened that many or waited that long for a place.
constexpr int kMaxFoldersPerRequest = FolderOpener::kMaxRunning;
constexpr int kOpenerPlaceWaitMs = 3000;

void openFolders(const Json::Value& request, Json::Value& answer, FolderOpener& opener,
                 const std::function<bool()>& pageHasGone)
{
    requireKeys(request, {"filePath"});
    const QString paths = jsonString(request, "filePath");
    const QDeadlineTimer placeWait(kOpenerPlaceWaitMs);
    QSet<QString> opened;
    for (const QString& path : paths.split(QLatin1Char('?'))) {
        if (path.isEmpty()) {
            answer["Ret"] = kRetEmptyPath;
            return;
        }
        if (!QFileInfo::exists(path)) {
            answer["Ret"] = kRetPathMissing;
            return;
        }
        const QString folder = FolderOpener::folderOf(path);
        if (opened.contains(folder))
            continue;
        // A page that has gone gets nothing more started for it.
        if (pageHasGone() || opened.size() >= kMaxFoldersPerRequest ||
            !opener.open(folder, placeWait)) {
            answer["Ret"] = kRetNoFileManager;
            return;
        }
        opened.insert(folder);
    }
}

} // namespace

void CPluginManage::onMainMsgExtraOperation(const Json::Value& request)
{
    requireKeys(request, {"SubType"});
    Json::Value answer = answerFor(request);
    answer["Ret"] = kRetSuccess;
    const QString module = jsonString(request, "Module");
    const QString cases = jsonString(request, "Cases");

    switch (jsonInt(request, "SubType")) {
    case kPrepareResultFolder:
        prepareResultFolder(m_devInfo, m_strTestResultPath, answer);
        break;
    case kOpenFolders:
        openFolders(request, answer, *m_pFolderOpener, [this] { return pageHasGone(); });
        break;
    case kLeaveFullScreen:
        returnToMainThreadSync(
            [] { PlayWidget::postKeyEvent(PlayWidget::getInstance(), Qt::Key_Escape); });
        break;
    case kReadDeviceConfig:
        DeviceConfigFiles::readIntoCaseFile(request, module, cases, m_strTestResultPath,
                                            m_devInfo.lLoginID, answer);
        break;
    case kSendDeviceConfig:
        DeviceConfigFiles::sendFile(request, module, cases, m_strTestResultPath, m_devInfo.lLoginID,
                                    answer);
        break;
    case kReportFolders:
        reportLocalFolders(answer);
        break;
    case kEndOfTest:
        break; // Sentamo acts on the answer
    default:
        answer["Ret"] = kRetUnsupported;
        break;
    }
    sendJson(answer);
}

void CPluginManage::reportLocalFolders(Json::Value& answer)
{
    LocalInfo info{};
    const QString style = m_strWebType;
    returnToMainThreadSync([&] { LocalSettings::loadLocalInfo(info, style); });
    putLocalFolders(info, answer);
    // No folder yet counts as the current folder, which exists.
    if (m_strTestResultPath.isEmpty() || QFileInfo(m_strTestResultPath).isDir())
        return;
    if (!QDir().mkdir(m_strTestResultPath))
        answer["Ret"] = kRetFolderNotMade;
    answer["ResultFilePath"] = m_strTestResultPath.toStdString();
}
