// Version checks of the host tool and the web package, and device upgrades with their
// progress events.

#include <QDir>
#include <QFile>
#include <QSettings>

#include "plugin/base/CTQConnect.h"
#include "plugin/base/LightWeightLog.h"
#include "plugin/base/PluginJson.h"
#include "plugin/base/PluginResult.h"
#include "plugin/core/CPluginManage.h"
#include "plugin/core/ChooserProcess.h"
#include "plugin/core/VersionCheck.h"
#include "plugin/media/LocalInfo.h"

using namespace VersionCheck;

namespace {

// SubType values of onMainMsgDevUpgrade: one queries the newest firmware, the other upgrades
// online to the version found by that query.
enum { kNewestFirmware = 0, kOnlineUpgrade = 1 };
// SubType values of onMainMsgLocalUpgrade: one picks a file, the other upgrades from it.
enum { kChooseUpgradeFile = 0, kLocalUpgrade = 1 };

// The event of a version check, chosen by the request's "SubType": the first and second form,
// or the form of any other SubType.
Json::Value versionEvent(int subType, int firstSubEvent, int secondSubEvent)
{
    Json::Value event(Json::objectValue);
    // SubType 0 gives MainEvent 0 with the first sub event, and 1 gives MainEvent 4 with the
    // second. Any other value gives -1 for both; for the tool check, SubType 1 yields MainEvent 4
    // / SubEvent 54.
    event["MainEvent"] = subType == 0 ? 0 : subType == 1 ? 4 : -1;
    event["SubEvent"] = subType == 0 ? firstSubEvent : subType == 1 ? secondSubEvent : -1;
    return event;
}

// The newest version file of the host tool, kept beside the program as the server sent it.
bool keepNewVersionFile(const QString& path, const QByteArray& body)
{
    // The old file is removed first, because opening ReadWrite does not truncate, and a shorter
    // body would otherwise keep the old tail. It returns true only when the whole body was
    // written; an empty body gives an empty file and true.
    QFile target(path);
    target.remove();
    if (!target.open(QIODevice::ReadWrite))
        return false;
    const bool written = target.write(body) == body.size();
    target.close();
    return written;
}

// A library result of a device call as the page's code.
int pageCode(int result)
{
    // A positive result means success and 0 means failed. A negative one goes through
    // MapOstrelError; for example, 5 gives kRetSuccess.
    if (result > 0)
        return kRetSuccess;
    return result < 0 ? CTQConnect::MapOstrelError(result) : kRetFailed;
}

} // namespace

// The request is answered with success at once, and the check result comes later as an event. The
// update log is fetched after the version file, and only when the new version is newer and a log
// address exists.
void CPluginManage::onMainMsgCheckToolVersion(const Json::Value& request)
{
    const char* const function = "CPluginManage::onMainMsgCheckToolVersion";
    requireKeys(request, {"SubType"});
    const int subType = jsonInt(request, "SubType");
    const QString language = jsonString(request, "Language");
    const QString style = m_strWebType;
    const QString logAddress = updateLogAddress(style, language);
    const QString target =
        QDir(LocalSettings::applicationFolder()).filePath(QStringLiteral("NewVersion.ini"));
    printPluginLog(QStringLiteral("check version nSeesionID:%1").arg(m_nSessionID), function);

    fetchText(
        this, toolVersionAddress(style), timeouts().toolVersionMs, [=](const FetchResult& reply) {
            printPluginLog(reply.timedOut ? QStringLiteral("access timeout")
                                          : QStringLiteral("access successful"),
                           function);
            // A reply is stored even after a timeout. Only a failed write ends the check, and then
            // no version event is sent.
            if (!keepNewVersionFile(target, reply.body))
                return;
            // The installed version file is read in the system codec, the downloaded one as UTF-8.
            QSettings current(versionFilePath(style), QSettings::IniFormat);
            current.setIniCodec("System");
            QSettings newest(target, QSettings::IniFormat);
            newest.setIniCodec("UTF-8");
            const QString curVersion = current.value(QStringLiteral("Tool/version")).toString();
            const QString newVersion = newest.value(QStringLiteral("Tool/version")).toString();
            // Newer needs a non-empty server version, and either no installed version or
            // compareVersion reporting it newer. An empty newVersion gives false, while an empty
            // curVersion with newVersion "1.2" gives true.
            const bool bNew = !newVersion.isEmpty() &&
                              (curVersion.isEmpty() || compareVersion(newVersion, curVersion));
            printPluginLog(QStringLiteral("bNewVersion %1 strNew %2 strCur %3")
                               .arg(bNew)
                               .arg(newVersion, curVersion),
                           function);

            Json::Value event = versionEvent(subType, 4, 54);
            event["curDate"] = current.value(QStringLiteral("Tool/date")).toString().toStdString();
            event["curVersion"] = curVersion.toStdString();
            event["newDate"] = newest.value(QStringLiteral("Tool/date")).toString().toStdString();
            event["newVersion"] = newVersion.toStdString();
            event["bNew"] = bNew;
            if (!bNew || logAddress.isEmpty()) {
                sendJson(event);
                return;
            }
            fetchText(this, logAddress, timeouts().updateLogMs,
                      [this, event](const FetchResult& log) mutable {
                          if (log.ok)
                              event["SentamoUpdateLog"] = QString::fromUtf8(log.body).toStdString();
                          sendJson(event);
                      });
        });

    Json::Value answer = answerFor(request);
    answer["Ret"] = kRetSuccess;
    sendJson(answer);
}

// Unlike the tool check, the request is answered only when the fetch returns, right after the
// event. bNew comes from compareVersion alone, with no empty-version check.
void CPluginManage::onMainMsgCheckWebVersion(const Json::Value& request)
{
    requireKeys(request, {"SubType"});
    const int subType = jsonInt(request, "SubType");
    const QString current = localWebVersion(m_strWebType);
    Json::Value answer = answerFor(request);
    fetchText(this, webInfoAddress(m_strWebType), timeouts().webVersionMs,
              [this, subType, current, answer](const FetchResult& reply) mutable {
                  const QString newVersion = parseVersionLine(QString::fromUtf8(reply.body));
                  Json::Value event = versionEvent(subType, 7, 59);
                  event["curVersion"] = current.toStdString();
                  event["newVersion"] = newVersion.toStdString();
                  event["bNew"] = compareVersion(newVersion, current);
                  sendJson(event);
                  answer["Ret"] = kRetSuccess;
                  sendJson(answer);
              });
}

void CPluginManage::onMainMsgDevUpgrade(const Json::Value& request)
{
    requireKeys(request, {"SubType"});
    const int subType = jsonInt(request, "SubType");
    Json::Value answer = answerFor(request);
    CTQConnect* connection = CTQConnect::GetInstance();
    int ret = 0;
    if (subType == kNewestFirmware) {
        // The installed firmware is given as nBuildYear-nBuildMonth-nBuildDay, each number without
        // zero padding.
        const QString current = QStringLiteral("%1-%2-%3")
                                    .arg(m_devInfo.nBuildYear)
                                    .arg(m_devInfo.nBuildMonth)
                                    .arg(m_devInfo.nBuildDay);
        // The answer is about this device only, never one asked before.
        m_strNewFirmware.clear();
        ret = pageCode(
            connection->GetNewFirmwareVersion(m_devInfo.lLoginID, current, &m_strNewFirmware));
        // Only the part after the underscore of the last "_V" is answered: "fw_V1.2" gives "V1.2".
        // Without "_V", the whole string is answered.
        const int versionAt = m_strNewFirmware.lastIndexOf(QLatin1String("_V"));
        answer["NewVersion"] =
            (versionAt < 0 ? m_strNewFirmware : m_strNewFirmware.mid(versionAt + 1)).toStdString();
    } else if (subType == kOnlineUpgrade) {
        // Upgrades to whatever the last newest-firmware query stored in m_strNewFirmware.
        ret = connection->StartOnlineUpgrade(m_devInfo.lLoginID, m_strNewFirmware,
                                             UpgradePosCallback, this);
        // Only this branch changes m_bIsUpgrade. Other SubTypes answer Ret 0 with the flag as it
        // was.
        m_bIsUpgrade = ret == kRetSuccess;
    }
    answer["Ret"] = ret;
    answer["IsUpgrade"] = m_bIsUpgrade;
    sendJson(answer);
}

// The chooser's answer is sent from its callback. nRet is success only when a non-empty path was
// chosen, and then "Path" carries it.
void CPluginManage::onMainMsgLocalUpgrade(const Json::Value& request)
{
    requireKeys(request, {"SubType"});
    const int subType = jsonInt(request, "SubType");
    Json::Value answer = answerFor(request);
    if (subType == kChooseUpgradeFile) {
        startChooser(answer, "nRet", ChooserProcess::kUpgradeFile, 1,
                     [this, answer](bool chosen, const QByteArray& output) mutable {
                         const QString path = QString::fromUtf8(output);
                         answer["nRet"] = kRetFailed;
                         if (chosen && !path.isEmpty()) {
                             answer["Path"] = path.toStdString();
                             answer["nRet"] = kRetSuccess;
                         }
                         sendJson(answer);
                     });
        return;
    }
    if (subType != kLocalUpgrade) {
        sendDefaultAnswer(request);
        return;
    }
    requireKeys(request, {"FileName"});
    const QString file = jsonString(request, "FileName");
    // The upgrade reports progress through UpgradePosCallback, with this object as user pointer.
    const int ret = CTQConnect::GetInstance()->StartLocalUpgrade(m_devInfo.lLoginID, file,
                                                                 UpgradePosCallback, this);
    printPluginLog(QStringLiteral("StartLocalUpgrade-----------ret:%1").arg(ret),
                   "CPluginManage::onMainMsgLocalUpgrade");
    m_bIsUpgrade = ret == kRetSuccess;
    answer["Ret"] = ret;
    answer["IsUpgrade"] = m_bIsUpgrade;
    sendJson(answer);
}

// The state is taken at once on the reporting thread, then the values are handed to
// onUpgradeProgress through returnToThisThread.
void CPluginManage::UpgradePosCallback(int, int nUpgradeHandle, int nTotalSize, int nSendSize,
                                       void* pUser)
{
    auto* dispatcher = static_cast<CPluginManage*>(pUser);
    // The state that belongs to this report: by the time the worker runs, a later report may
    // have changed it, or the upgrade may be closed.
    const int state = CTQConnect::GetInstance()->GetUpgradeState(nUpgradeHandle);
    dispatcher->returnToThisThread(
        [=] { dispatcher->onUpgradeProgress(nUpgradeHandle, nTotalSize, nSendSize, state); });
}

void CPluginManage::onUpgradeProgress(int nUpgradeHandle, int nTotalSize, int nSendSize, int nState)
{
    // A done or failed state stops the upgrade handle and clears m_bIsUpgrade, so that final
    // report already carries IsUpgrade false. Every report, final or not, sends MainEvent 3 /
    // SubEvent 0.
    if (nState == OSTREL_UPGRADE_DONE || nState == OSTREL_UPGRADE_FAILED) {
        CTQConnect::GetInstance()->StopUpgrade(nUpgradeHandle);
        m_bIsUpgrade = false;
    }
    Json::Value event(Json::objectValue);
    event["MainEvent"] = 3;
    event["SubEvent"] = 0;
    event["Data"]["Status"] = nState;
    event["Data"]["TotalSize"] = nTotalSize;
    event["Data"]["SendSize"] = nSendSize;
    event["IsUpgrade"] = m_bIsUpgrade;
    sendJson(event);
}
