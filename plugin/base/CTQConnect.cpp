/*
 * Adapts the device library, reached through m_ostrel, to the plugin's own calls and result codes.
 * These cover initialisation, login, live streams, playback, downloads, firmware upgrades, JSON
 * configuration queries and file import. The account comes from ClientCfg.ini beside the
 * executable at construction; SetSDKInfo may replace it and the user data, and InitOstrel then
 * hands them to the library. ConnectDevice returns a login id that the other calls take. The
 * stream, playback, download and upgrade starters return handles that must go back to their
 * matching stop calls. Library error numbers become plugin codes through MapOstrelError, or
 * through MapLoginError for logins.
 */
#include "CTQConnect.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <vector>

#include <QCoreApplication>
#include <QFile>
#include <QSettings>

#include "CDataCenter.h"
#include "LightWeightLog.h"
#include "PluginResult.h"
#include "common/JsonText.h"

namespace {

// The account the maker issued for this tool; a setting of the same name replaces each value.
constexpr char kDefaultUuid[] = "lumora";
// The built-in account values are used whenever ClientCfg.ini lacks the key or holds a value too
// long for its field.
constexpr char kDefaultAppKey[] = "abf977e158d39f5e224fb3f749ad797c";
constexpr char kDefaultAppSecret[] = "ebbe81891a8066e38178797901d2250d";
constexpr int kDefaultMoveCard = 4;

// Checked by the static_assert in ConnectDevice, so a header that disagrees with the library's
// block size stops the build.
constexpr int kDeviceInfoSize = 832;
constexpr int kFirmwareCommand = 192;
// GetNewFirmwareVersion reads a name text from the first kFirmwareDateOffset bytes of this record
// and a date text from that offset on.
constexpr int kFirmwareRecordSize = 2884;
constexpr int kFirmwareDateOffset = 128;
constexpr int kEncodeCommand = 1042;
constexpr int kTwoLensCommand = 1362;
constexpr int kSensorGetCommand = 3034;
constexpr int kScaleSwitchCommand = 3032;
constexpr int kFileCommand = 3500;
constexpr int kConfigWriteCommand = 52;
// Reply buffers this large are created as vectors, so they live on the heap, not the stack.
constexpr int kJsonReplySize = 307200;
constexpr int kSensorReplySize = 65536;
constexpr int kMaxConfigFile = 65536;
// Time limits in milliseconds passed to the library's blocking requests.
constexpr int kLongWaitMs = 20000;
constexpr int kFileWaitMs = 5000;
constexpr int kConfigWaitMs = 8000;
// Used when the sensor reply has no numeric MaxTimes.
constexpr float kDefaultMaxTimes = 8.0f;
constexpr char kTwoLensPath[] = "SystemFunction/OtherFunction/SupportScaleTwoLens";

// Atomic, so concurrent ConnectDevice calls never receive the same number. Counting starts at 1
// because nSeqNo 0 means "not yet assigned".
std::atomic<int> g_nNextSequence{1};

void log(const QString& message, const char* function, int level = LOG_NORMAL)
{
    printPluginLog(message, function, level);
}

// A text of a fixed field that may lack its terminator: never read past the field.
template <size_t N> QByteArray fieldText(const char (&field)[N])
{
    // strnlen never looks beyond N bytes. For example, a 32-byte field with no null yields all 32
    // bytes.
    return QByteArray(field, int(strnlen(field, N)));
}

// Copies device text into a record's field, cut to fit and always terminated.
template <size_t N> void copyDeviceText(char (&field)[N], const char* text, size_t textSize)
{
    // For example, with N 16 and a 20-character text, 15 bytes are copied. The memset then zeroes
    // the rest, which includes the terminator and clears any old bytes.
    const size_t length = std::min(strnlen(text, textSize), N - 1);
    std::memcpy(field, text, length);
    std::memset(field + length, 0, N - length);
}

OSTREL_TIME parseTime(const char (&text)[32])
{
    OSTREL_TIME time{};
    const QByteArray bounded = fieldText(text);
    // Expects "YYYY-MM-DD hh:mm:ss". Fields that sscanf cannot match stay 0 from the
    // zero-initialised record, so an empty text gives an all-zero time.
    std::sscanf(bounded.constData(), "%04d-%02d-%02d %02d:%02d:%02d", &time.nYear, &time.nMonth,
                &time.nDay, &time.nHour, &time.nMinute, &time.nSecond);
    return time;
}

// Shared by playback by name and by StartDownLoad, so both send the library the same request built
// from one file entry.
OSTREL_FILE_REQUEST fileRequest(int channel, const RECORD_FILE_INFO& entry)
{
    OSTREL_FILE_REQUEST request{};
    request.nChannel = channel;
    request.nStreamType = entry.nStreamType;
    request.nFileLength = entry.nFileLength;
    request.begin = parseTime(entry.szBeginTime);
    request.end = parseTime(entry.szEndTime);
    const QByteArray name = fieldText(entry.szFileName);
    copyDeviceText(request.szFileName, name.constData(), size_t(name.size()));
    return request;
}

// A member of a JSON object that came from the device, null when the value is no object.
const Json::Value& member(const Json::Value& object, const char* key)
{
    // A function-level static gives missing members a null value that can still be returned by
    // reference. Indexing a const value does not insert the key.
    static const Json::Value none;
    return object.isObject() && object.isMember(key) ? object[key] : none;
}

// The member named by the reply's own "Name".
const Json::Value& namedMember(const Json::Value& reply)
{
    const Json::Value& name = member(reply, "Name");
    // Device replies wrap their data under a key equal to their "Name", as in
    // {"Name":"X","X":{...}}. When Name is not a string, an empty key is looked up instead.
    return name.isString() ? member(reply, name.asCString()) : member(reply, "");
}

bool isTrue(const Json::Value& value)
{
    // Non-zero numbers count as true. Strings, null and objects count as false.
    return value.isBool() ? value.asBool() : (value.isNumeric() && value.asDouble() != 0);
}

QString settingText(const QSettings& settings, const char* key, const char* fallback)
{
    // The fallback is also used when the key is absent. The length check is made on the Latin-1
    // bytes that setText later copies.
    const QByteArray value =
        settings.value(QLatin1String(key), QLatin1String(fallback)).toString().toLatin1();
    // An account text that does not fit its field is refused, not cut.
    return value.size() < kSdkTextSize ? QString::fromLatin1(value) : QLatin1String(fallback);
}

void setText(char (&field)[kSdkTextSize], const QString& text)
{
    copyRecordText(field, text.toLatin1());
}

// Indexed by the ImportFile kind 1 to 4. Kind 0 goes through OSTREL_SetDevConfig instead.
// Templates 1 and 4 hold only the file size; 2 and 3 hold the channel, the size and the channel
// again.
const char* const kImportDescriptions[] = {
    nullptr,
    "{\"Action\" : \"Send\", \"FileType\": 1,\"FilePurpose\": 1,\"FileSize\": %1,\"FileName\": "
    "\"\",  \"Path\": \"\",\"Parameter\":{}}",
    "{\"Action\": \"Send\",\"FileType\": 1,\"Channel\": [%1],\"FilePurpose\": 0,\"FileSize\": "
    "%2,\"FileName\": \"customAlarmVoice.pcm\",\"Parameter\":  {\"AudioFormat\": {\"BitRate\": "
    "128,\"SampleRate\": 8000,\"SampleBit\": 8,\"EncodeType\": \"G711_ALAW\"},\"Channel\": "
    "[%3]}}",
    "{\"Action\": \"Send\",\"FileType\": 1,\"Channel\": [%1],\"FilePurpose\": 7,\"FileSize\": "
    "%2,\"FileName\": \"customAlarmVoice.pcm\",\"Parameter\":  {\"AudioFormat\": {\"BitRate\": "
    "128,\"SampleRate\": 8000,\"SampleBit\": 8,\"EncodeType\": \"G711_ALAW\"},\"Channel\": "
    "[%3]}}",
    "{\"FileType\": 1,\"FilePurpose\": 0,\"FileSize\": %1,\"FileName\": "
    "\"customAlarmVoice.pcm\",\"Parameter\": {\"AudioFormat\": {\"BitRate\": 128,\"SampleRate\": "
    "8000,\"SampleBit\": 8,\"EncodeType\": \"G711_ALAW\"}}}",
};

} // namespace

QString CTQConnect::ImportDescription(int kind, int channel, qint64 size)
{
    const QString text = QString::fromLatin1(kImportDescriptions[kind]);
    // Kinds 1 and 4 have a single %1, so only the size is put in.
    if (kind == 1 || kind == 4)
        return text.arg(size);
    // Fills %1, %2 and %3 in order. For example, channel 2 and size 8000 give "Channel": [2],
    // "FileSize": 8000 and a second "Channel": [2].
    return text.arg(channel).arg(size).arg(channel);
}

CTQConnect* CTQConnect::GetInstance()
{
    // A function-local static is created exactly once, even when threads race on the first call.
    // It is never destroyed.
    static CTQConnect* const instance = new CTQConnect;
    return instance;
}

// The account is read from the file once, here. Later file changes take effect only through
// SetSDKInfo.
CTQConnect::CTQConnect()
    : m_ostrel(OstrelLoader::instance()),
      m_accountInfo(accountFromSettings(QCoreApplication::applicationDirPath() +
                                        QStringLiteral("/ClientCfg.ini"))),
      m_userData{}
{
}

APP_ACCOUNT_INFO CTQConnect::accountFromSettings(const QString& path)
{
    const QSettings settings(path, QSettings::IniFormat);
    APP_ACCOUNT_INFO account{};
    setText(account.Uuid, settingText(settings, "Cloud/Uuid", kDefaultUuid));
    setText(account.AppKey, settingText(settings, "Cloud/AppKey", kDefaultAppKey));
    setText(account.AppSecret, settingText(settings, "Cloud/AppSecret", kDefaultAppSecret));
    // MoveCard has no length limit, so only the three texts go through settingText.
    account.MoveCard = settings.value(QStringLiteral("Cloud/MoveCard"), kDefaultMoveCard).toInt();
    return account;
}

// Each part replaces the stored one only when it is flagged, so the ini account stays otherwise.
// Only calls made before InitOstrel reach the library.
void CTQConnect::SetSDKInfo(const APP_ACCOUNT_INFO& account, const USER_DATA_INFO& userData,
                            bool useAccount)
{
    if (useAccount)
        m_accountInfo = account;
    if (userData.nFlag != 0)
        m_userData = userData;
}

int CTQConnect::InitOstrel(OSTREL_DisconnectCallback callback, void* user)
{
    const char* const function = "CTQConnect::InitOstrel";
    if (m_userData.nFlag != 0) {
        const QByteArray data = fieldText(m_userData.szData);
        // nLen must not exceed the terminated text. For example, text "abc" with nLen 5 is
        // refused, while nLen 3 or less is sent.
        if (m_userData.nLen < 0 || m_userData.nLen > data.size()) {
            // The library would read past the text the page gave.
            log(QStringLiteral("OSTREL_UserData refused: nlen:%1 beyond the data")
                    .arg(m_userData.nLen),
                function, LOG_ERROR);
        } else {
            log(QStringLiteral("OSTREL_UserData begin"), function);
            // The user data is handed over before OSTREL_Init.
            m_ostrel.OSTREL_UserData(m_userData.nType, data.constData(), m_userData.nLen);
            // The user data is the page's secret: never in the log.
            log(QStringLiteral("OSTREL_UserData end type:%1, UserData:***, nlen:%2")
                    .arg(m_userData.nType)
                    .arg(m_userData.nLen),
                function);
        }
    }

    log(QStringLiteral("OSTREL_Init begin"), function);
    const int result = m_ostrel.OSTREL_Init(callback, user);
    log(QStringLiteral("OSTREL_Init end bResult:%1").arg(result), function);
    // A zero result is returned at once, and the library is given no account.
    if (result == 0)
        return result;

    log(QStringLiteral("OSTREL_InitAppInfo begin"), function);
    // The texts are copied into the library's own record layout, since APP_ACCOUNT_INFO is the
    // plugin's type.
    OSTREL_APP_ACCOUNT account{};
    copyRecordText(account.szUuid, fieldText(m_accountInfo.Uuid));
    copyRecordText(account.szAppKey, fieldText(m_accountInfo.AppKey));
    copyRecordText(account.szAppSecret, fieldText(m_accountInfo.AppSecret));
    account.nMoveCard = m_accountInfo.MoveCard;
    const int accountResult = m_ostrel.OSTREL_InitAppInfo(&account);
    // The key and the secret never reach the log.
    log(QStringLiteral("OSTREL_InitAppInfo Ret=%1 m_pAccoutInfo:%2  %3  %4 %5")
            .arg(accountResult)
            .arg(QString::fromLatin1(fieldText(m_accountInfo.Uuid)), QStringLiteral("***"),
                 QStringLiteral("***"))
            .arg(m_accountInfo.MoveCard),
        function);
    log(QStringLiteral("InitOstrel OemID=%1").arg(CDataCenter::getInstance()->oemCode()), function);
    // The init result is returned. A failing OSTREL_InitAppInfo shows up only in its log line.
    return result;
}

void CTQConnect::UninitOstrel()
{
    m_ostrel.OSTREL_Cleanup();
}

// Logins get their own code for cloud errors and for restart-needed. Unlisted errors become 1017
// instead of the generic 1016; for example, OSTREL_ERR_NETWORK still gives 1006.
int CTQConnect::MapLoginError(int error)
{
    if (error == OSTREL_ERR_CLOUD)
        return 1012;
    if (error == OSTREL_ERR_RESTART_NEEDED)
        return 1017;
    const int code = MapOstrelError(error);
    return code == 1016 ? 1017 : code;
}

// Outside logins, restart-needed gives 1013. Any error not listed here gives 1016.
int CTQConnect::MapOstrelError(int error)
{
    switch (error) {
    case OSTREL_ERR_PASSWORD:
    case OSTREL_ERR_NO_USER:
        return 106;
    case OSTREL_ERR_NO_RIGHT:
        return 107;
    case OSTREL_ERR_USER_LOCKED:
        return 206;
    case OSTREL_ERR_BLACKLISTED:
        return 207;
    case OSTREL_ERR_TOO_MANY_LOGINS:
        return 999;
    case OSTREL_ERR_NOT_ACTIVATED:
        return 218;
    case OSTREL_ERR_NETWORK:
        return 1006;
    case OSTREL_ERR_RESTART_NEEDED:
        return 1013;
    default:
        return 1016;
    }
}

int CTQConnect::ConnectDevice(DEV_SESSION_INFO* device, int* code)
{
    const char* const function = "CTQConnect::ConnectDevice";
    OSTREL_DEVICE_INFO info;
    // The memset and the library both rely on this exact size.
    static_assert(sizeof info == kDeviceInfoSize, "the library's device information block");
    std::memset(&info, 0, sizeof info);
    int error = 0;
    int login = 0;
    const QByteArray serial = fieldText(device->szSerialNo);
    const QByteArray user = fieldText(device->szUser);
    const QByteArray password = fieldText(device->szPassword);

    // Type 0 logs in directly by IP and port, type 1 by serial number through the cloud, and type
    // 2 by serial number with a cloud token.
    switch (device->nLoginType) {
    case 0:
        login = m_ostrel.OSTREL_Login(fieldText(device->szIP).constData(), device->nPort,
                                      user.constData(), password.constData(), &info, &error,
                                      OSTREL_CONNECT_DIRECT);
        break;
    case 1:
        login = m_ostrel.OSTREL_Login(serial.constData(), 0, user.constData(), password.constData(),
                                      &info, &error, OSTREL_CONNECT_CLOUD);
        break;
    case 2: {
        const QByteArray token = fieldText(device->szCloudToken);
        // The log writer masks tokens too; this line never carries one in the first place.
        log(QStringLiteral("OSTREL_LoginEx_V2 SN=%1 Token=%2")
                .arg(QString::fromLatin1(serial), token.isEmpty() ? QString() : "***"),
            function);
        login = m_ostrel.OSTREL_LoginEx_V2(serial.constData(), 0, token.constData(), "", &info,
                                           OSTREL_LOGIN_TOKEN, &error, OSTREL_CONNECT_CLOUD);
        break;
    }
    default:
        *code = 1017;
        break;
    }

    if (login > 0) {
        // A number assigned earlier is kept, so a reconnect keeps its sequence number.
        if (device->nSeqNo == 0)
            device->nSeqNo = g_nNextSequence++;
        device->nBuildYear = info.nBuildYear;
        device->nBuildMonth = info.nBuildMonth;
        device->nBuildDay = info.nBuildDay;
        device->nDevType = info.nDeviceType;
        log(QStringLiteral("NetDeviceInfo----------devType:%1").arg(info.nDeviceType), function);
        device->nChannelNum1 = info.nVideoChannels;
        device->nChannelNum2 = info.nExtraChannels;
        // The total covers both kinds of channels. For example, 4 video and 1 extra give 5.
        device->nChannelNum = info.nVideoChannels + info.nExtraChannels;
        // A direct login started from an address, so the serial number is taken from the device's
        // reply.
        if (device->nLoginType == 0)
            copyDeviceText(device->szSerialNo, info.szSerialNumber, sizeof info.szSerialNumber);
        copyDeviceText(device->szDevText1, info.szDeviceModel, sizeof info.szDeviceModel);
        copyDeviceText(device->szDevText2, info.szSoftwareVersion, sizeof info.szSoftwareVersion);
        // The alarm channel is opened only when the session's alarm style is exactly "Tool".
        if (fieldText(device->szAlarmStyle) == "Tool")
            m_ostrel.OSTREL_SetupAlarmChan(login);
        *code = kRetSuccess;
        log(QStringLiteral("ConnectDevice success,LoginID=%1").arg(login), function);
        // Success returns the login id, while failure returns the library error. Callers must
        // therefore judge the outcome by *code.
        return login;
    }

    if (device->nLoginType >= 0 && device->nLoginType <= 2) {
        *code = MapLoginError(error);
        // The device's cloud error text is copied so the caller can show it, not only the mapped
        // code.
        if (error == OSTREL_ERR_CLOUD) {
            copyDeviceText(device->szCloudError, info.szCloudError, sizeof info.szCloudError);
            log(QStringLiteral("Cloud Error:%1").arg(QString::fromUtf8(device->szCloudError)),
                function, LOG_ERROR);
        }
    }
    log(QStringLiteral("ConnectDevice fail, sdk error=%1 return=%2").arg(error).arg(login),
        function, LOG_ERROR);
    log(QStringLiteral("ConnectDevice fail, error=%1").arg(*code), function, LOG_ERROR);
    return error;
}

void CTQConnect::SetMessageCallback(OSTREL_MessageCallback callback, void* user)
{
    m_ostrel.OSTREL_SetMessageCallback(callback, user);
}

int CTQConnect::DisconnectDevice(int loginId)
{
    // OSTREL_PreLogout runs before OSTREL_Logout, and only the OSTREL_Logout result is returned.
    m_ostrel.OSTREL_PreLogout(loginId);
    const int result = m_ostrel.OSTREL_Logout(loginId);
    log(QStringLiteral("Disconnect Device LoginID=%1").arg(loginId),
        "CTQConnect::DisconnectDevice");
    return result;
}

int CTQConnect::ConnectChanel(int loginId, int channel, int streamType,
                              OSTREL_DataCallback callback, void* user)
{
    const int handle = m_ostrel.OSTREL_RealPlay(loginId, channel, streamType);
    // The callback and the key-frame request are set only for a positive play handle.
    if (handle > 0) {
        m_ostrel.OSTREL_SetRealDataCallBack(handle, callback, user);
        m_ostrel.OSTREL_MakeKeyFrame(loginId, channel, streamType);
        log(QStringLiteral("OSTREL_RealPlay lPlayOK=%1").arg(handle), "CTQConnect::ConnectChanel");
    } else {
        log(QStringLiteral("OSTREL_RealPlay error=%1").arg(lastError()),
            "CTQConnect::ConnectChanel");
    }
    return handle;
}

int CTQConnect::ConnectChanel_V2(int loginId, int channel, int streamType,
                                 OSTREL_FrameCallback callback, void* user)
{
    const LiveStreamStart start = StartLiveStream_V2(loginId, channel, streamType, callback, user);
    LogLiveStreamStart(start);
    return start.handle;
}

// On failure, handle carries the library's last error, and callbackSet and requested keep their
// defaults.
LiveStreamStart CTQConnect::StartLiveStream_V2(int loginId, int channel, int streamType,
                                               OSTREL_FrameCallback callback, void* user)
{
    LiveStreamStart start;
    start.handle = m_ostrel.OSTREL_RealPlay(loginId, channel, streamType);
    if (start.handle <= 0) {
        start.handle = lastError();
        return start;
    }
    start.callbackSet = m_ostrel.OSTREL_SetRealDataCallBack_V2(start.handle, callback, user);
    start.requested = m_ostrel.OSTREL_MakeKeyFrame(loginId, channel, streamType);
    return start;
}

void CTQConnect::LogLiveStreamStart(const LiveStreamStart& start)
{
    const char* const function = "CTQConnect::ConnectChanel_V2";
    if (start.handle <= 0) {
        log(QStringLiteral("OSTREL_RealPlay error=%1").arg(start.handle), function, LOG_ERROR);
        return;
    }
    log(QStringLiteral("OSTREL_RealPlay lPlayOK=%1 bRet=%2 bRet1=%3")
            .arg(start.handle)
            .arg(start.callbackSet)
            .arg(start.requested),
        function);
}

int CTQConnect::DisconnectChannel(int handle, OSTREL_DataCallback callback, void* user)
{
    // The callback is removed before the stream is stopped. The result of the removal is not used.
    m_ostrel.OSTREL_DelRealDataCallBack(handle, callback, user);
    const int result = m_ostrel.OSTREL_StopRealPlay(handle);
    log(QStringLiteral("OSTREL_StopRealPlay lPlay=%1 bRes=%2").arg(handle).arg(result),
        "CTQConnect::DisconnectChannel");
    return result;
}

int CTQConnect::DisconnectChannel_V2(int handle, OSTREL_FrameCallback callback, void* user)
{
    const char* const function = "CTQConnect::DisconnectChannel_V2";
    log(QStringLiteral("OSTREL_DelRealDataCallBack_V2 begin lPlay=%1").arg(handle), function);
    // Same order as DisconnectChannel, with both results logged.
    const int removed = m_ostrel.OSTREL_DelRealDataCallBack_V2(handle, callback, user);
    log(QStringLiteral("OSTREL_DelRealDataCallBack_V2 end lPlay=%1 bRes=%2")
            .arg(handle)
            .arg(removed),
        function);
    const int result = m_ostrel.OSTREL_StopRealPlay(handle);
    log(QStringLiteral("OSTREL_StopRealPlay lPlay=%1 end bRes=%2").arg(handle).arg(result),
        function);
    return result;
}

int CTQConnect::RequestStream(int loginId, int channel, int streamType)
{
    return m_ostrel.OSTREL_MakeKeyFrame(loginId, channel, streamType);
}

int CTQConnect::BeginPlayback(int loginId, int channel, int kind, const RECORD_FILE_INFO& entry,
                              OSTREL_DataCallback data, OSTREL_PositionCallback position,
                              void* user, int* error)
{
    int handle = 0;
    QString call;
    if (kind == PLAYBACK_BY_FILE) {
        // An empty begin time is refused before any library call. *error is not set in that case.
        if (fieldText(entry.szBeginTime).isEmpty())
            return -1;
        const OSTREL_FILE_REQUEST request = fileRequest(channel, entry);
        handle = m_ostrel.OSTREL_PlayBackByName(loginId, &request, position, data, user);
        call = QStringLiteral("OSTREL_PlayBackByName");
    } else if (kind == PLAYBACK_BY_TIME) {
        OSTREL_TIME_REQUEST request{};
        request.nChannel = channel;
        request.nStreamType = entry.nStreamType;
        request.nFileType = entry.nFileType;
        request.begin = parseTime(entry.szBeginTime);
        request.end = parseTime(entry.szEndTime);
        // The time request carries both the parsed times and the device's original texts.
        copyDeviceText(request.szBeginText, entry.szBeginTime, sizeof entry.szBeginTime);
        copyDeviceText(request.szEndText, entry.szEndTime, sizeof entry.szEndTime);
        handle = m_ostrel.OSTREL_PlayBackByTimeEx(loginId, &request, data, position, user);
        call = QStringLiteral("OSTREL_PlayBackByTimeEx");
    } else {
        return -1;
    }
    if (handle > 0) {
        log(QStringLiteral("%1 lLogin=%2 lPlay=%3").arg(call).arg(loginId).arg(handle),
            "CTQConnect::BeginPlayback");
    } else {
        *error = lastError();
        log(QStringLiteral("%1 lLogin=%2 nError=%3").arg(call).arg(loginId).arg(*error),
            "CTQConnect::BeginPlayback");
    }
    return handle;
}

int CTQConnect::EndPlayback(int handle)
{
    log(QStringLiteral("OSTREL_StopPlayBack lPlay=%1").arg(handle), "CTQConnect::EndPlayback");
    const int result = m_ostrel.OSTREL_StopPlayBack(handle);
    log(QStringLiteral("OSTREL_StopPlayBack lPlay=%1 bResult=%2").arg(handle).arg(result),
        "CTQConnect::EndPlayback");
    return result;
}

int CTQConnect::playbackControl(int handle, int action, int param)
{
    return m_ostrel.OSTREL_PlayBackControl(handle, action, param);
}

// Codes 32 to 35 are fast levels 1 to 4, 16 to 19 are slow levels 1 to 4, 0 returns to normal, and
// 2 pauses out of fast or slow. For example, 34 sends FAST with 3. A 0 after 33 sends FAST with 0.
// A 2 after 0 matches no case and returns oldSpeed.
int CTQConnect::SetPlaybackSpeed(int handle, int newSpeed, int oldSpeed)
{
    const bool oldFast = oldSpeed >= 32 && oldSpeed <= 35;
    const bool oldSlow = oldSpeed >= 16 && oldSpeed <= 19;
    bool accepted = false;
    if (newSpeed >= 32 && newSpeed <= 35)
        accepted = playbackControl(handle, OSTREL_PLAY_FAST, newSpeed - 31) != 0;
    else if (newSpeed >= 16 && newSpeed <= 19)
        accepted = playbackControl(handle, OSTREL_PLAY_SLOW, newSpeed - 15) != 0;
    else if (newSpeed == 0 && oldFast)
        accepted = playbackControl(handle, OSTREL_PLAY_FAST, 0) != 0;
    else if (newSpeed == 0 && oldSlow)
        accepted = playbackControl(handle, OSTREL_PLAY_SLOW, 0) != 0;
    else if (newSpeed == 0)
        accepted = playbackControl(handle, OSTREL_PLAY_RESUME, 0) != 0;
    else if (newSpeed == 2 && (oldFast || oldSlow))
        accepted = playbackControl(handle, oldFast ? OSTREL_PLAY_FAST : OSTREL_PLAY_SLOW, 0) != 0 &&
                   playbackControl(handle, OSTREL_PLAY_PAUSE, 0) != 0;
    // The caller always receives the speed now in effect: the new one if the library accepted it,
    // otherwise the old one.
    return accepted ? newSpeed : oldSpeed;
}

int CTQConnect::SetPlaybackPos(int handle, int seconds)
{
    return playbackControl(handle, OSTREL_PLAY_SEEK, seconds);
}

int CTQConnect::StartDownLoad(int loginId, const RECORD_FILE_INFO& entry, const char* savePath,
                              OSTREL_PositionCallback position, void* user)
{
    // The channel comes from the entry itself, unlike BeginPlayback, which takes it as a
    // parameter.
    const OSTREL_FILE_REQUEST request = fileRequest(entry.nChannel, entry);
    const int handle = m_ostrel.OSTREL_GetFileByName(loginId, &request, savePath, position, user);
    if (handle <= 0)
        log(QStringLiteral("LastError:%1").arg(lastError()), "CTQConnect::StartDownLoad");
    return handle;
}

int CTQConnect::StopDownLoad(int handle)
{
    // Handle 0 means nothing was started, so the library is not called.
    return handle == 0 ? 0 : m_ostrel.OSTREL_StopGetFile(handle);
}

int CTQConnect::StartLocalUpgrade(int loginId, const QString& path, OSTREL_UpgradeCallback callback,
                                  void* user)
{
    const char* const function = "CTQConnect::StartLocalUpgrade";
    // encodeName gives the path in the file system's local 8-bit encoding.
    const int result = m_ostrel.OSTREL_StartUpgrade(loginId, QFile::encodeName(path).constData(),
                                                    OSTREL_UPGRADE_LOCAL_FILE, callback, user);
    log(QStringLiteral("StartLocalUpgrade:Ret = %1").arg(result), function);
    if (result > 0)
        return kRetSuccess;
    const int error = lastError();
    log(QStringLiteral("StartLocalUpgrade:Error = %1").arg(error), function);
    // A refused upgrade gets its own code. Other errors go through the general mapping.
    return error == OSTREL_ERR_UPGRADE_REFUSED ? 1007 : MapOstrelError(error);
}

int CTQConnect::StartOnlineUpgrade(int loginId, const QString& firmware,
                                   OSTREL_UpgradeCallback callback, void* user)
{
    const char* const function = "CTQConnect::StartOnlineUpgrade";
    const int result = m_ostrel.OSTREL_StartUpgradeOnline(loginId, firmware.toUtf8().constData(),
                                                          OSTREL_UPGRADE_ONLINE, callback, user);
    log(QStringLiteral("StartOnlineUpgrade:Ret = %1").arg(result), function);
    if (result > 0)
        return kRetSuccess;
    const int error = lastError();
    log(QStringLiteral("StartOnlineUpgrade:Error = %1").arg(error), function, LOG_ERROR);
    return error == OSTREL_ERR_UPGRADE_REFUSED ? 1007 : MapOstrelError(error);
}

int CTQConnect::GetUpgradeState(int upgradeHandle)
{
    return m_ostrel.OSTREL_GetUpgradeState(upgradeHandle);
}

void CTQConnect::StopUpgrade(int upgradeHandle)
{
    if (upgradeHandle > 0)
        m_ostrel.OSTREL_CloseUpgrade(upgradeHandle);
}

int CTQConnect::GetNewFirmwareVersion(int loginId, const QString& current, QString* newest)
{
    // The record is zeroed, so the strnlen bounds below find a terminator inside each part when
    // the reply leaves one out.
    char record[kFirmwareRecordSize] = {};
    int length = 0;
    const int result = m_ostrel.OSTREL_GetDevConfig(loginId, kFirmwareCommand, -1, record,
                                                    sizeof record, &length, kLongWaitMs);
    // A failed request returns the library result, and *newest is left untouched.
    if (result <= 0)
        return result;
    const char* date = record + kFirmwareDateOffset;
    const QString newestDate =
        QString::fromUtf8(date, int(strnlen(date, sizeof record - kFirmwareDateOffset)));
    // *newest is set only when the device's date differs from current. An equal date leaves it as
    // the caller passed it.
    if (newestDate != current)
        *newest = QString::fromUtf8(record, int(strnlen(record, kFirmwareDateOffset)));
    return result;
}

int CTQConnect::GetEncodeFormats(int loginId, int flags[128])
{
    const char* const function = "CTQConnect::GetEncodeFormats";
    // Preset so that failures, and channels missing from the reply, show as unknown.
    std::fill(flags, flags + 128, int(CDataCenter::ENCODE_UNKNOWN));
    std::vector<char> reply(kJsonReplySize, '\0');
    int length = 0;
    if (m_ostrel.OSTREL_GetDevConfig_Json(loginId, "AVEnc.A3Encode", kEncodeCommand, -1,
                                          reply.data(), kJsonReplySize, &length,
                                          kLongWaitMs) != 1) {
        const int error = lastError();
        log(QStringLiteral("AVEnc.A3Encode error=%1").arg(error), function, LOG_ERROR);
        return MapOstrelError(error);
    }
    Json::Value root;
    const Json::Value* formats = nullptr;
    // The text ends at the first null in the zeroed buffer.
    if (JsonText::parseObject(QByteArray(reply.data()), root))
        formats = &namedMember(root);
    if (!formats || !formats->isArray()) {
        log(QStringLiteral("AVEnc.A3Encode reply without formats"), function, LOG_ERROR);
        return kRetFailed;
    }
    // Only 64 channels fit. Entry i fills flags[i] for the main stream and flags[64 + i] for the
    // extra stream.
    const int count = std::min(int(formats->size()), 64);
    // A non-string gives unknown, exactly "H.264" gives H264, and any other string gives other.
    const auto flagOf = [](const Json::Value& format) {
        if (!format.isString())
            return int(CDataCenter::ENCODE_UNKNOWN);
        return format.asString() == "H.264" ? int(CDataCenter::ENCODE_H264)
                                            : int(CDataCenter::ENCODE_OTHER);
    };
    for (int i = 0; i < count; ++i) {
        const Json::Value& entry = (*formats)[Json::ArrayIndex(i)];
        flags[i] = flagOf(member(entry, "MainFormat"));
        flags[64 + i] = flagOf(member(entry, "ExtraFormat"));
    }
    return kRetSuccess;
}

int CTQConnect::GetChannelAbility(int loginId, const char* name, char* buffer, int size)
{
    int length = 0;
    const int result = m_ostrel.OSTREL_GetChannelAbility_Json(loginId, name, -1, buffer, size,
                                                              &length, kLongWaitMs);
    if (result > 0)
        return kRetSuccess;
    log(QStringLiteral("OSTREL_GetChannelAbility_Json Name:%1 Ret:%2")
            .arg(QString::fromLatin1(name))
            .arg(result),
        "CTQConnect::GetChannelAbility");
    // A negative result is itself the error. Otherwise the library's last error is mapped.
    return MapOstrelError(result < 0 ? result : lastError());
}

bool CTQConnect::GetScaleTwoLensAbility(int loginId, int channel, bool byPath)
{
    // Asking by path skips the JSON reply altogether.
    if (byPath)
        return m_ostrel.OSTREL_GetAbilityByPath(loginId, kTwoLensPath, kLongWaitMs) > 0;
    std::vector<char> reply(kJsonReplySize, '\0');
    int length = 0;
    const int result = m_ostrel.OSTREL_GetDevConfig_Json(loginId, "bypass@SystemFunction",
                                                         kTwoLensCommand, channel, reply.data(),
                                                         kJsonReplySize, &length, kLongWaitMs);
    log(QStringLiteral("GetScaleTwoLensAbility----->ret:%1").arg(result),
        "CTQConnect::GetScaleTwoLensAbility");
    Json::Value root;
    if (result != 1 || !JsonText::parseObject(QByteArray(reply.data()), root))
        return false;
    // Follows the Name member, then OtherFunction, then SupportScaleTwoLens. Any missing step
    // yields null, which isTrue reports as false.
    return isTrue(member(member(namedMember(root), "OtherFunction"), "SupportScaleTwoLens"));
}

int CTQConnect::GetScaleTwoLensConfig(int loginId, int channel, int streamType, float* times,
                                      bool allChannels, float* maxTimes)
{
    // For example, streamType 1 gives [{"StreamType":1}].
    const QByteArray input = QStringLiteral("[{\"StreamType\":%1}]").arg(streamType).toLatin1();
    std::vector<char> reply(kSensorReplySize, '\0');
    int length = 0;
    const int result = m_ostrel.OSTREL_GetDevOperation_Json(
        loginId, "OPSensorGet", kSensorGetCommand, allChannels ? -1 : channel, input.constData(),
        reply.data(), kSensorReplySize, &length, kLongWaitMs);
    const QByteArray text(reply.data());
    log(QStringLiteral("OPSensorGet %1").arg(QString::fromUtf8(text)),
        "CTQConnect::GetScaleTwoLensConfig");
    Json::Value root;
    // The reply must parse, have Ret equal to kRetSuccess (Ret counts as 0 when absent) and be
    // named OPSensorGet. Anything else returns -1 with *times and *maxTimes untouched.
    if (result != 1 || !JsonText::parseObject(text, root) ||
        JsonText::intOr(root, "Ret", 0) != kRetSuccess || !member(root, "Name").isString() ||
        member(root, "Name").asString() != "OPSensorGet")
        return -1;
    const Json::Value& list = member(root, "OPSensorGet");
    // An array reply uses its first entry, and an object reply is used as it is.
    const Json::Value& entry = list.isArray() && !list.empty() ? list[0] : list;
    const Json::Value& current = member(entry, "Times");
    // Times is clamped to at least 0, and a missing MaxTimes falls back to kDefaultMaxTimes.
    const Json::Value& maximum = member(entry, "MaxTimes");
    *times = current.isNumeric() ? std::max(0.0f, current.asFloat()) : 0.0f;
    *maxTimes = maximum.isNumeric() ? maximum.asFloat() : kDefaultMaxTimes;
    // For a single channel, the value read is written back. For stream 0, stream 1 is first set to
    // 0. The results of these writes are ignored, and 1 is returned regardless.
    if (!allChannels) {
        if (streamType == 0)
            SetScaleTwoLensConfig(loginId, channel, 1, 0, 0);
        SetScaleTwoLensConfig(loginId, channel, streamType, *times, *times);
    }
    return 1;
}

int CTQConnect::SetScaleTwoLensConfig(int loginId, int channel, int streamType, float timesOri,
                                      float times)
{
    // Each value gets one decimal. For example, 0, 2.0 and 1.5 give
    // [{"StreamType":0,"TimesOri":2.0,"Times":1.5}].
    const QByteArray input = QStringLiteral("[{\"StreamType\":%1,\"TimesOri\":%2,\"Times\":%3}]")
                                 .arg(streamType)
                                 .arg(double(timesOri), 0, 'f', 1)
                                 .arg(double(times), 0, 'f', 1)
                                 .toLatin1();
    if (m_ostrel.OSTREL_SetDevOperation_Json(loginId, "OPScaleTimesSwitch", kScaleSwitchCommand,
                                             channel, input.constData(), kLongWaitMs) == 1)
        return 1;
    log(QStringLiteral("SetScaleTwoLensConfig failed,nStreamType:%1,fOrignalTimes:%2,fCurTimes:%3")
            .arg(streamType)
            .arg(double(timesOri))
            .arg(double(times)),
        "CTQConnect::SetScaleTwoLensConfig", LOG_ERROR);
    return -1;
}

int CTQConnect::ImportFile(int kind, int loginId, int channel, const QString& path,
                           OSTREL_TransferCallback callback, void* user)
{
    const char* const function = "CTQConnect::ImportFile";
    // Kind 0 writes a configuration file directly. Kinds 1 to 4 describe a file transfer first and
    // then send the data.
    if (kind == 0) {
        log(QStringLiteral("Import Config by OSTREL_SetDevConfig"), function);
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return 1020;
        // The size is checked before reading, so files over 64 KiB are never loaded into memory.
        if (file.size() > kMaxConfigFile) {
            log(QStringLiteral("OSTREL_SetDevConfig pBuf size > 64k"), function);
            return 1015;
        }
        const QByteArray content = file.readAll();
        if (m_ostrel.OSTREL_SetDevConfig(loginId, kConfigWriteCommand, -1, content.constData(),
                                         content.size(), kConfigWaitMs) < 0) {
            const int error = lastError();
            log(QStringLiteral("fileszie = %1<===============>OSTREL_SetDevConfig error=%2")
                    .arg(content.size())
                    .arg(error),
                function);
            return MapOstrelError(error);
        }
        return kRetSuccess;
    }
    if (kind < 1 || kind > 4)
        return 1020;

    // Channel 255 becomes -1, the channel value the other calls send when they do not address one
    // channel.
    const int deviceChannel = channel == 255 ? -1 : channel;
    QFile file(path);
    // The file is opened only to learn its size. A file that cannot be opened, or an empty one,
    // gives 109.
    if (!file.open(QIODevice::Append) || file.size() <= 0)
        return 109;
    const QByteArray description =
        ImportDescription(kind, deviceChannel, file.size()).toLocal8Bit();
    // The file is closed before the library reads it again by path.
    file.close();
    // The device must accept the description before any data is sent.
    if (m_ostrel.OSTREL_SetDevOperation_Json(loginId, "OPFile", kFileCommand, -1,
                                             description.constData(), kFileWaitMs) != 1) {
        const int error = lastError();
        log(QStringLiteral("SendAudioFile OPFile error=%1").arg(error), function);
        return MapOstrelError(error);
    }
    if (m_ostrel.OSTREL_SendFileDataToDevice(loginId, QFile::encodeName(path).constData(), callback,
                                             user) == 0) {
        const int error = lastError();
        log(QStringLiteral("OSTREL_SendFileDataToDevice error=%1").arg(error), function);
        return MapOstrelError(error);
    }
    return kRetSuccess;
}

// The caller builds the description itself. Failures return the raw values -1 or -2 instead of
// mapped codes, and success returns 1.
int CTQConnect::SendAudioFile(int loginId, const char* path, const char* description, void* user,
                              OSTREL_TransferCallback callback)
{
    const char* const function = "CTQConnect::SendAudioFile";
    if (m_ostrel.OSTREL_SetDevOperation_Json(loginId, "OPFile", kFileCommand, -1, description,
                                             kFileWaitMs) != 1) {
        log(QStringLiteral("SendAudioFile OPFile error=%1").arg(lastError()), function);
        return -1;
    }
    if (m_ostrel.OSTREL_SendFileDataToDevice(loginId, path, callback, user) == 0) {
        log(QStringLiteral("OSTREL_SendFileDataToDevice error=%1").arg(lastError()), function);
        return -2;
    }
    return 1;
}
