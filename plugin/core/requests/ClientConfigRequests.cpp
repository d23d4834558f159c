// Client configuration and alarm-type requests: the plug-in's local settings in "ClientCfg.ini"
// and the chooser for the settings page's folders and files.

#include <map>
#include <utility>
#include <vector>

#include <QFileInfo>
#include <QSettings>

#include "plugin/base/LightWeightLog.h"
#include "plugin/base/PluginJson.h"
#include "plugin/base/PluginResult.h"
#include "plugin/core/CPluginManage.h"
#include "plugin/core/ChooserProcess.h"
#include "plugin/core/LocalFolders.h"
#include "plugin/media/LocalInfo.h"

namespace {

enum { kSaveConfig = 50, kReadConfig = 51 };

// The twelve alarm-type switches, in the order the page knows them.
const char* const kAlarmTypes[] = {"Prompt",     "all",       "Motion",   "Blind",
                                   "Loss",       "IO",        "Analyze",  "Human",
                                   "FaceDetect", "DiskError", "DiskFull", "Carshape"};

struct ChooserArguments {
    int kind;
    int flag;
};

// The settings page's choices by "SubType": folders for captures, records and downloads, any
// file, a record file and an upgrade file.
const std::map<int, ChooserArguments>& chooserBySubType()
{
    static const std::map<int, ChooserArguments> table = {
        {48, {0, 0}}, {49, {1, 0}}, {53, {2, 0}}, {55, {9, 1}},
        {56, {0, 0}}, {57, {3, 1}}, {58, {4, 1}},
    };
    return table;
}

// "ClientCfg.ini" as the plug-in writes it, in the system's local encoding.
class ClientSettings : public QSettings
{
public:
    ClientSettings() : QSettings(LocalSettings::clientConfigPath(), QSettings::IniFormat)
    {
        setIniCodec("System");
    }
};

QString alarmTypeKey(const char* name)
{
    return QStringLiteral("alarmtype/") + QLatin1String(name);
}

using SettingValues = std::vector<std::pair<QString, QVariant>>;

// QSettings replaces the file: it writes a new one beside it and renames that.
bool canReplaceFile(const QString& path)
{
    const QFileInfo file(path);
    const QFileInfo folder(file.absolutePath());
    return folder.isDir() && folder.isWritable() &&
           (!file.exists() || (file.isFile() && file.isWritable()));
}

// True when "ClientCfg.ini" took all the values; otherwise nothing of them stays behind in the
// settings of the process either, so that no later write brings in values whose save the page
// was told had failed.
bool storeClientSettings(const SettingValues& values)
{
    const char* const function = "CPluginManage::storeClientSettings";
    // Checked before the settings read it: what they would read of a path they cannot use
    // stays in the settings of the process.
    const QString path = LocalSettings::clientConfigPath();
    if (!canReplaceFile(path)) {
        printPluginLog(QStringLiteral("%1 cannot be written").arg(path), function, LOG_ERROR);
        return false;
    }
    ClientSettings settings;
    SettingValues before;
    for (const auto& [key, value] : values) {
        before.emplace_back(key, settings.value(key));
        settings.setValue(key, value);
    }
    settings.sync();
    if (settings.status() == QSettings::NoError)
        return true;
    printPluginLog(QStringLiteral("%1 not written").arg(settings.fileName()), function, LOG_ERROR);
    for (const auto& [key, value] : before) {
        if (value.isValid())
            settings.setValue(key, value);
        else
            settings.remove(key);
    }
    return false;
}

} // namespace

void CPluginManage::onMainMsgClientConfig(const Json::Value& request)
{
    requireKeys(request, {"SubType"});
    const int subType = jsonInt(request, "SubType");
    Json::Value answer = answerFor(request);
    if (subType == kReadConfig) {
        LocalInfo info{};
        const QString style = m_strWebType;
        returnToMainThreadSync([&] { LocalSettings::loadLocalInfo(info, style); });
        answer["ToolVersion"] = utf8FromLocal(info.ToolVersion);
        answer["ToolDate"] = utf8FromLocal(info.ToolDate);
        answer["CapFileType"] = info.CaptureType;
        answer["RecordFileType"] = info.RecordType;
        answer["ImageType"] = info.ImageType;
        answer["VideoType"] = info.VideoType;
        putLocalFolders(info, answer);
        answer["Ret"] = kRetSuccess;
        sendJson(answer);
        return;
    }
    if (subType == kSaveConfig) {
        // A setting the page left out is not saved as empty or 0.
        requireKeys(request,
                    {"RecPath", "CapPath", "DownPath", "RecordType", "ImageType", "VideoType"});
        const QString recPath = jsonString(request, "RecPath");
        const QString capPath = jsonString(request, "CapPath");
        const QString downPath = jsonString(request, "DownPath");
        const int recordType = jsonInt(request, "RecordType");
        const int imageType = jsonInt(request, "ImageType");
        const int videoType = jsonInt(request, "VideoType");
        answer["RecPath"] = request["RecPath"];
        answer["CapPath"] = request["CapPath"];
        answer["DownPath"] = request["DownPath"];
        printPluginLog(QStringLiteral("save config path"), "CPluginManage::onMainMsgClientConfig");
        // A folder that would be cut, or that names a place relative to somewhere else, is
        // refused whole: the old settings stay.
        if (!LocalSettings::isFolderSetting(recPath) || !LocalSettings::isFolderSetting(capPath) ||
            !LocalSettings::isFolderSetting(downPath)) {
            answer["Ret"] = kRetFailed;
            sendJson(answer);
            return;
        }
        const bool stored = storeClientSettings({
            {QLatin1String(LocalSettings::kRecPathKey), recPath},
            {QLatin1String(LocalSettings::kCapPathKey), capPath},
            {QLatin1String(LocalSettings::kDownPathKey), downPath},
            {QStringLiteral("Info/RecordType"), recordType},
            {QStringLiteral("Info/ImageType"), imageType},
            {QStringLiteral("Info/VideoType"), videoType},
        });
        answer["Ret"] = stored ? kRetSuccess : kRetFailed;
        sendJson(answer);
        return;
    }
    const auto chooser = chooserBySubType().find(subType);
    if (chooser == chooserBySubType().end()) {
        sendDefaultAnswer(request);
        return;
    }
    startChooser(answer, "nRet", chooser->second.kind, chooser->second.flag,
                 [this, answer](bool chosen, const QByteArray& output) mutable {
                     answer["nRet"] = kRetFailed;
                     if (chosen) {
                         answer["Path"] = output.toStdString();
                         answer["nRet"] = kRetSuccess;
                     }
                     sendJson(answer);
                 });
}

void CPluginManage::startChooser(Json::Value answer, const char* retKey, int kind, int flag,
                                 ChooserProcess::Finished finished)
{
    if (ChooserProcess::start(this, kind, flag, std::move(finished)))
        return;
    answer[retKey] = kRetFailed;
    sendJson(answer);
}

void CPluginManage::onMainMsgAlarmType(const Json::Value& request)
{
    Json::Value answer(Json::objectValue);
    answer["Msg"] = 14;
    answer["MsgID"] = request["MsgID"];
    answer["SubMsg"] = 0;

    // Without the switches nothing is stored; a switch left out of them is off.
    requireKeys(request, {"alarmtype"});
    // All twelve are read before any is stored: a switch that is no bool changes nothing.
    const Json::Value& types = request["alarmtype"];
    bool readable = types.isObject();
    SettingValues values;
    for (const char* name : kAlarmTypes) {
        if (!readable)
            break;
        const Json::Value& value = types[name];
        readable = value.isConvertibleTo(Json::booleanValue);
        if (readable)
            values.emplace_back(alarmTypeKey(name), value.asBool());
    }
    if (!readable)
        printPluginLog(QStringLiteral("store alarm type error"),
                       "CPluginManage::onMainMsgAlarmType", LOG_ERROR);
    answer["Ret"] = readable && storeClientSettings(values) ? kRetSuccess : kRetFailed;
    sendJson(answer);
}

void CPluginManage::onMainMsgGetAlarmType(const Json::Value& request)
{
    Json::Value answer(Json::objectValue);
    answer["Msg"] = 15;
    answer["SubMsg"] = 0;
    answer["MsgID"] = request["MsgID"];
    answer["Ret"] = kRetSuccess;
    Json::Value& types = answer["alarmtype"];
    types = Json::Value(Json::objectValue);
    const ClientSettings settings;
    for (const char* name : kAlarmTypes)
        types[name] = settings.value(alarmTypeKey(name), false).toBool();
    sendJson(answer);
}
