// The exported C functions: argument checks, then the handle objects do the work.
#include <cstring>

#include "Library.h"
#include "Session.h"
#include "Streams.h"
#include "Timeouts.h"
#include "Transfers.h"

using namespace OstrelWire;

namespace {

// Entry points that need an initialised library check this first; a false result has already set
// the last error.
bool ready()
{
    if (Library::instance().isInitialised())
        return true;
    setLastError(OSTREL_ERR_NOT_INITIALISED);
    return false;
}

// Records the error and returns 0, the failure value of most entry points, so they can write
// return failWith(code).
int failWith(int error)
{
    setLastError(error);
    return 0;
}

std::string text(const char* value)
{
    // Null C strings become empty strings, so later code never handles null.
    return value ? std::string(value) : std::string();
}

// A text field of a caller's record, read no further than the field.
std::string fieldText(const char* field, size_t size)
{
    // strnlen stops at the field's size, so a field that fills every byte without a terminator is
    // still read only within the field.
    return std::string(field, strnlen(field, size));
}

std::string timeText(const OSTREL_TIME& time)
{
    // Fields are zero-padded to fixed widths, giving the yyyy-MM-dd HH:mm:ss form that the
    // simulated device parses.
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d", time.nYear, time.nMonth,
                  time.nDay, time.nHour, time.nMinute, time.nSecond);
    return buffer;
}

std::shared_ptr<Session> sessionOf(int loginId)
{
    if (!ready())
        return nullptr;
    std::shared_ptr<Session> session = Library::instance().find<Session>(loginId);
    // An unknown handle, or a handle of another kind, gives OSTREL_ERR_HANDLE; a session whose
    // connection is lost gives OSTREL_ERR_NOT_CONNECTED.
    if (!session)
        setLastError(OSTREL_ERR_HANDLE);
    else if (session->isLost())
        setLastError(OSTREL_ERR_NOT_CONNECTED);
    else
        return session;
    return nullptr;
}

// A request on a log-in; a failure (ret below 0) is the last error.
Session::Reply ask(int loginId, const Json::Value& request, int timeoutMs)
{
    Session::Reply reply;
    std::shared_ptr<Session> session = sessionOf(loginId);
    if (!session) {
        // No request was sent; ret carries the error that sessionOf just set, so callers can test
        // ret alone.
        reply.ret = lastError();
        return reply;
    }
    reply = session->request(request, timeoutMs);
    if (reply.ret < 0)
        setLastError(reply.ret);
    return reply;
}

int answerText(const Session::Reply& reply, char* buffer, int size, int* returned)
{
    if (reply.ret < 0)
        return failWith(reply.ret);
    const std::string answer = textOf(reply.json, "text");
    // The needed length is reported even when the buffer is too small, so a caller can retry with
    // a larger one.
    if (returned)
        *returned = int(answer.size());
    // The buffer needs room for the terminator too: a 10-character answer fails with size 10 and
    // fits with size 11.
    if (!buffer || size <= 0 || answer.size() >= size_t(size))
        return failWith(OSTREL_ERR_BUFFER_SMALL);
    std::memcpy(buffer, answer.data(), answer.size());
    buffer[answer.size()] = '\0';
    return 1;
}

template <typename T> std::shared_ptr<T> handleOf(int handle)
{
    if (!ready())
        return nullptr;
    // find<T> casts dynamically, so a valid handle of a different kind is reported as
    // OSTREL_ERR_HANDLE.
    std::shared_ptr<T> object = Library::instance().find<T>(handle);
    if (!object)
        setLastError(OSTREL_ERR_HANDLE);
    return object;
}

template <typename T> int stop(int handle)
{
    // The kind is checked before anything is removed, so stopping a handle through the wrong
    // function leaves it open.
    if (!handleOf<T>(handle))
        return 0;
    // take() removes the handle from the table before close(), so no later lookup can find it
    // while it closes.
    if (std::shared_ptr<HandleObject> object = Library::instance().take(handle))
        object->close();
    return 1;
}

Json::Value fileRequest(const OSTREL_FILE_REQUEST& file)
{
    Json::Value request;
    request["channel"] = file.nChannel;
    request["stream"] = file.nStreamType;
    request["file"] = fieldText(file.szFileName, sizeof file.szFileName);
    request["begin"] = timeText(file.begin);
    request["end"] = timeText(file.end);
    return request;
}

// The handle of a child the device started with `request`; 0 when the child was not opened or
// the device refused it (the last error says why).
int startedHandle(const std::shared_ptr<SessionChild>& child, const Json::Value& request)
{
    if (!child)
        return 0;
    return child->start(request, kReceiveTimeoutMs).ret < 0 ? 0 : child->handle();
}

// A request about a named configuration or operation of a channel.
Json::Value namedRequest(const char* op, const char* name, int command, int channel)
{
    Json::Value request;
    request["op"] = op;
    request["name"] = text(name);
    request["command"] = command;
    request["channel"] = channel;
    return request;
}

int startTalk(int loginId, Json::Value request, OSTREL_TalkCallback callback, void* user)
{
    if (!ready())
        return 0;
    // The op is set here so that both talk variants share one path; the MR variant sends no
    // channel.
    request["op"] = "talk";
    return startedHandle(openChild<Talk>(loginId, callback, user), request);
}

int login(const LoginRequest& request, OSTREL_DEVICE_INFO* info, int* error)
{
    // Unlike most failures, this one is also written to *error when the caller gave a pointer.
    if (!ready()) {
        if (error)
            *error = OSTREL_ERR_NOT_INITIALISED;
        return 0;
    }
    return Session::login(request, info, error);
}

} // namespace

extern "C" {

int OSTREL_UserData(int type, const char* data, int length)
{
    // Fails after OSTREL_Init, on a negative length, or on a null pointer with a positive length.
    return Library::instance().setUserData(type, data, length) ? 1 : failWith(OSTREL_ERR_PARAMETER);
}

int OSTREL_Init(OSTREL_DisconnectCallback callback, void* user)
{
    // Calling it again keeps the existing worker and only replaces the disconnect callback.
    return Library::instance().init(callback, user) ? 1 : 0;
}

int OSTREL_Cleanup(void)
{
    Library::instance().cleanup();
    return 1;
}

int OSTREL_InitAppInfo(const OSTREL_APP_ACCOUNT* account)
{
    if (!account)
        return failWith(OSTREL_ERR_PARAMETER);
    // The caller's record is copied and left unchanged, and each text field of the copy is
    // force-terminated, cutting its text to one byte less than the field size if needed.
    OSTREL_APP_ACCOUNT copy = *account;
    copy.szUuid[sizeof copy.szUuid - 1] = '\0';
    copy.szAppKey[sizeof copy.szAppKey - 1] = '\0';
    copy.szAppSecret[sizeof copy.szAppSecret - 1] = '\0';
    Library::instance().setAccount(copy);
    return 1;
}

int OSTREL_GetLastError(void)
{
    return lastError();
}

int OSTREL_Login(const char* addressOrSerial, int port, const char* user, const char* password,
                 OSTREL_DEVICE_INFO* info, int* error, int connectKind)
{
    LoginRequest request;
    request.target = text(addressOrSerial);
    request.port = port;
    request.user = text(user);
    request.password = text(password);
    // Any connect kind other than OSTREL_CONNECT_CLOUD is treated as a direct connection.
    request.viaCloud = connectKind == OSTREL_CONNECT_CLOUD;
    return login(request, info, error);
}

int OSTREL_LoginEx_V2(const char* serial, int port, const char* userOrToken, const char* password,
                      OSTREL_DEVICE_INFO* info, int mode, int* error, int connectKind)
{
    // Only token mode is handled here; every other mode becomes an ordinary user-and-password
    // log-in.
    if (mode != OSTREL_LOGIN_TOKEN)
        return OSTREL_Login(serial, port, userOrToken, password, info, error, connectKind);
    LoginRequest request;
    request.target = text(serial);
    request.port = port;
    request.token = text(userOrToken);
    request.viaCloud = connectKind == OSTREL_CONNECT_CLOUD;
    // An empty token is rejected before any connection, with the error put in both *error and the
    // last error.
    if (request.token.empty()) {
        if (error)
            *error = OSTREL_ERR_PARAMETER;
        return failWith(OSTREL_ERR_PARAMETER);
    }
    return login(request, info, error);
}

int OSTREL_PreLogout(int loginId)
{
    // Uses handleOf, not sessionOf, so pre-logout also works on a session whose connection is
    // already lost.
    std::shared_ptr<Session> session = handleOf<Session>(loginId);
    if (!session)
        return 0;
    session->preLogout();
    return 1;
}

int OSTREL_Logout(int loginId)
{
    return stop<Session>(loginId);
}

int OSTREL_SetMessageCallback(OSTREL_MessageCallback callback, void* user)
{
    Library::instance().messageCallback().set(callback, user);
    return 1;
}

int OSTREL_SetupAlarmChan(int loginId)
{
    std::shared_ptr<Session> session = sessionOf(loginId);
    if (!session)
        return 0;
    Json::Value request;
    request["op"] = "alarm-on";
    // Alarm delivery is turned on locally before the device is asked, and a failed request does
    // not undo it here.
    session->enableAlarms();
    const Session::Reply reply = session->request(request, kReceiveTimeoutMs);
    return reply.ret < 0 ? failWith(reply.ret) : 1;
}

int OSTREL_RealPlay(int loginId, int channel, int streamType)
{
    if (!ready())
        return 0;
    Json::Value request;
    request["op"] = "realplay";
    request["channel"] = channel;
    request["stream"] = streamType;
    return startedHandle(openChild<LiveStream>(loginId, channel, streamType), request);
}

int OSTREL_SetRealDataCallBack(int handle, OSTREL_DataCallback callback, void* user)
{
    std::shared_ptr<LiveStream> stream = handleOf<LiveStream>(handle);
    if (!stream)
        return 0;
    stream->setBlockCallback(callback, user);
    return 1;
}

int OSTREL_DelRealDataCallBack(int handle, OSTREL_DataCallback callback, void* user)
{
    std::shared_ptr<LiveStream> stream = handleOf<LiveStream>(handle);
    if (!stream)
        return 0;
    // A false result from the stream becomes OSTREL_ERR_PARAMETER; user is not passed on, so only
    // the callback is compared.
    return stream->clearBlockCallback(callback) ? 1 : failWith(OSTREL_ERR_PARAMETER);
}

int OSTREL_SetRealDataCallBack_V2(int handle, OSTREL_FrameCallback callback, void* user)
{
    std::shared_ptr<LiveStream> stream = handleOf<LiveStream>(handle);
    if (!stream)
        return 0;
    stream->setFrameCallback(callback, user);
    return 1;
}

int OSTREL_DelRealDataCallBack_V2(int handle, OSTREL_FrameCallback callback, void* user)
{
    std::shared_ptr<LiveStream> stream = handleOf<LiveStream>(handle);
    if (!stream)
        return 0;
    return stream->clearFrameCallback(callback) ? 1 : failWith(OSTREL_ERR_PARAMETER);
}

int OSTREL_MakeKeyFrame(int loginId, int channel, int streamType)
{
    Json::Value request;
    request["op"] = "keyframe";
    request["channel"] = channel;
    request["stream"] = streamType;
    // ask has already set the last error, so only the 1 or 0 result is mapped here.
    return ask(loginId, request, kReceiveTimeoutMs).ret < 0 ? 0 : 1;
}

int OSTREL_StopRealPlay(int handle)
{
    return stop<LiveStream>(handle);
}

int OSTREL_PlayBackByName(int loginId, const OSTREL_FILE_REQUEST* file,
                          OSTREL_PositionCallback position, OSTREL_DataCallback data, void* user)
{
    if (!ready())
        return 0;
    if (!file)
        return failWith(OSTREL_ERR_PARAMETER);
    Json::Value request = fileRequest(*file);
    request["op"] = "playback";
    return startedHandle(openChild<Playback>(loginId, data, position, user), request);
}

int OSTREL_PlayBackByTimeEx(int loginId, const OSTREL_TIME_REQUEST* time, OSTREL_DataCallback data,
                            OSTREL_PositionCallback position, void* user)
{
    if (!ready())
        return 0;
    if (!time)
        return failWith(OSTREL_ERR_PARAMETER);
    Json::Value request;
    // Playback by name and by time use the same op; the device tells them apart by whether a file
    // name is present.
    request["op"] = "playback";
    request["channel"] = time->nChannel;
    request["stream"] = time->nStreamType;
    request["fileType"] = time->nFileType;
    request["begin"] = timeText(time->begin);
    request["end"] = timeText(time->end);
    return startedHandle(openChild<Playback>(loginId, data, position, user), request);
}

int OSTREL_PlayBackControl(int handle, int action, int param)
{
    std::shared_ptr<Playback> playback = handleOf<Playback>(handle);
    if (!playback)
        return 0;
    Json::Value request;
    request["op"] = "playctl";
    request["action"] = action;
    request["param"] = param;
    // Control actions go through the playback's own request, not through the log-in.
    return playback->request(request, kReceiveTimeoutMs).ret < 0 ? 0 : 1;
}

int OSTREL_StopPlayBack(int handle)
{
    return stop<Playback>(handle);
}

int OSTREL_GetFileByName(int loginId, const OSTREL_FILE_REQUEST* file, const char* savePath,
                         OSTREL_PositionCallback position, void* user)
{
    if (!ready())
        return 0;
    if (!file || !savePath)
        return failWith(OSTREL_ERR_PARAMETER);
    std::shared_ptr<Download> download = openChild<Download>(loginId, position, user);
    if (!download)
        return 0;
    // The save file is created before the device is asked; if that fails, the child is withdrawn
    // with OSTREL_ERR_NO_FILE and nothing is sent.
    if (!download->create(savePath)) {
        download->withdraw(OSTREL_ERR_NO_FILE);
        return 0;
    }
    Json::Value request = fileRequest(*file);
    request["op"] = "download";
    return startedHandle(download, request);
}

int OSTREL_StopGetFile(int handle)
{
    return stop<Download>(handle);
}

int OSTREL_StartUpgrade(int loginId, const char* firmwarePath, int mode,
                        OSTREL_UpgradeCallback callback, void* user)
{
    if (!ready())
        return 0;
    // Each upgrade entry point accepts only its own mode.
    if (mode != OSTREL_UPGRADE_LOCAL_FILE)
        return failWith(OSTREL_ERR_PARAMETER);
    std::shared_ptr<Upgrade> upgrade = openChild<Upgrade>(loginId, callback, user);
    return upgrade && upgrade->startLocal(text(firmwarePath)) ? upgrade->handle() : 0;
}

int OSTREL_StartUpgradeOnline(int loginId, const char* firmware, int mode,
                              OSTREL_UpgradeCallback callback, void* user)
{
    if (!ready())
        return 0;
    if (mode != OSTREL_UPGRADE_ONLINE)
        return failWith(OSTREL_ERR_PARAMETER);
    std::shared_ptr<Upgrade> upgrade = openChild<Upgrade>(loginId, callback, user);
    return upgrade && upgrade->startOnline(text(firmware)) ? upgrade->handle() : 0;
}

int OSTREL_GetUpgradeState(int upgradeHandle)
{
    std::shared_ptr<Upgrade> upgrade = handleOf<Upgrade>(upgradeHandle);
    // On a bad handle this returns the last error code instead of a state.
    return upgrade ? upgrade->state() : lastError();
}

int OSTREL_CloseUpgrade(int upgradeHandle)
{
    return stop<Upgrade>(upgradeHandle);
}

int OSTREL_GetDevConfig(int loginId, int command, int channel, char* buffer, int size,
                        int* returned, int timeoutMs)
{
    Json::Value request;
    request["op"] = "getconfig";
    request["command"] = command;
    request["channel"] = channel;
    const Session::Reply reply = ask(loginId, request, timeoutMs);
    if (reply.ret < 0)
        return 0;
    // The size is reported before the check, so a caller with a short buffer learns how much to
    // allocate.
    if (returned)
        *returned = int(reply.binary.size());
    // A negative size counts as 0, and a null buffer is accepted only when the answer is empty.
    // Example: 300 bytes with size 256 fails, with *returned set to 300.
    if (reply.binary.size() > size_t(std::max(size, 0)) || (!buffer && !reply.binary.empty()))
        return failWith(OSTREL_ERR_BUFFER_SMALL);
    if (!reply.binary.empty())
        std::memcpy(buffer, reply.binary.data(), reply.binary.size());
    return 1;
}

int OSTREL_SetDevConfig(int loginId, int command, int channel, const char* data, int length,
                        int timeoutMs)
{
    // Unlike most entry points, failures here return the error code itself rather than 0, and they
    // also set the last error.
    if (length < 0 || (length > 0 && !data)) {
        setLastError(OSTREL_ERR_PARAMETER);
        return OSTREL_ERR_PARAMETER;
    }
    std::shared_ptr<Session> session = sessionOf(loginId);
    if (!session)
        return lastError();
    Json::Value request;
    request["op"] = "setconfig";
    request["command"] = command;
    request["channel"] = channel;
    const Session::Reply reply = session->request(
        request, timeoutMs, reinterpret_cast<const uint8_t*>(data), size_t(length));
    if (reply.ret < 0) {
        setLastError(reply.ret);
        return reply.ret;
    }
    return 1;
}

int OSTREL_GetDevConfig_Json(int loginId, const char* name, int command, int channel, char* buffer,
                             int size, int* returned, int timeoutMs)
{
    const Json::Value request = namedRequest("getjson", name, command, channel);
    return answerText(ask(loginId, request, timeoutMs), buffer, size, returned);
}

int OSTREL_GetDevOperation_Json(int loginId, const char* name, int command, int channel,
                                const char* input, char* buffer, int size, int* returned,
                                int timeoutMs)
{
    Json::Value request = namedRequest("operation", name, command, channel);
    // A null input is sent as empty text.
    request["input"] = text(input);
    return answerText(ask(loginId, request, timeoutMs), buffer, size, returned);
}

int OSTREL_SetDevOperation_Json(int loginId, const char* name, int command, int channel,
                                const char* input, int timeoutMs)
{
    Json::Value request = namedRequest("operation", name, command, channel);
    request["input"] = text(input);
    return ask(loginId, request, timeoutMs).ret < 0 ? 0 : 1;
}

int OSTREL_GetChannelAbility_Json(int loginId, const char* name, int channel, char* buffer,
                                  int size, int* returned, int timeoutMs)
{
    Json::Value request;
    request["op"] = "chnability";
    request["name"] = text(name);
    request["channel"] = channel;
    return answerText(ask(loginId, request, timeoutMs), buffer, size, returned);
}

int OSTREL_GetAbilityByPath(int loginId, const char* path, int timeoutMs)
{
    Json::Value request;
    request["op"] = "ability";
    request["path"] = text(path);
    const Session::Reply reply = ask(loginId, request, timeoutMs);
    // A failed request returns its negative code; otherwise the answer's value gives 1 or 0.
    if (reply.ret < 0)
        return reply.ret;
    return boolOf(reply.json, "value") ? 1 : 0;
}

int OSTREL_SendFileDataToDevice(int loginId, const char* path, OSTREL_TransferCallback callback,
                                void* user)
{
    if (!ready())
        return 0;
    std::shared_ptr<FileTransfer> transfer = openChild<FileTransfer>(loginId, callback, user);
    return transfer && transfer->send(text(path)) ? transfer->handle() : 0;
}

int OSTREL_FileTransferControl(int transferHandle, int action)
{
    // Only the release action exists, and it closes the transfer like the other stop functions.
    if (action != OSTREL_TRANSFER_RELEASE)
        return failWith(OSTREL_ERR_PARAMETER);
    return stop<FileTransfer>(transferHandle);
}

int OSTREL_StartVoiceCom_MR(int loginId, OSTREL_TalkCallback callback, void* user)
{
    return startTalk(loginId, Json::Value(Json::objectValue), callback, user);
}

int OSTREL_StartVoiceCom_NVR_IPC(int loginId, int channel, OSTREL_TalkCallback callback, void* user)
{
    Json::Value request;
    request["channel"] = channel;
    return startTalk(loginId, request, callback, user);
}

int OSTREL_SendVoiceComData(int talkHandle, const char* data, int length)
{
    // Arguments are checked before the handle, so a bad buffer reports OSTREL_ERR_PARAMETER even
    // for an unknown handle.
    if (!data || length <= 0)
        return failWith(OSTREL_ERR_PARAMETER);
    std::shared_ptr<Talk> talk = handleOf<Talk>(talkHandle);
    if (!talk)
        return 0;
    // A false result from send is reported as a lost connection.
    return talk->send(data, length) ? 1 : failWith(OSTREL_ERR_NOT_CONNECTED);
}

int OSTREL_StopVoiceCom(int talkHandle)
{
    return stop<Talk>(talkHandle);
}

} // extern "C"
