// The device library's callbacks: device events for the page and live blocks for the decode
// channels. They run on the library's threads and never wait for the dispatcher's or the GUI
// thread.

#include <cstdint>
#include <cstring>
#include <iterator>

#include "plugin/base/LightWeightLog.h"
#include "plugin/base/PluginResult.h"
#include "plugin/core/CPluginManage.h"
#include "plugin/media/PlayWidget.h"

namespace {

constexpr int kMaxAlarmName = 63;

// "Event" texts of the device's alarm codes; codes without a name give an empty text.
QString alarmName(int code)
{
    static const char* const names[] = {
        nullptr,
        "LocalIO",
        "NetAlarm",
        "ManualAlarm",
        "VideoMotion",
        "VideoLoss",
        "VideoBlind",
        "VideoTitle",
        "VideoSplit",
        "VideoTour",
        "StorageNotExist",
        "StorageFailure",
        "StorrageLowSpace",
        "NetAbort",
        "CommAlarm",
        "StorageFailureRead",
        "StorageFailureWrite",
        "NetIPConflict",
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        "VideoAnalyze",
        nullptr,
        nullptr,
        nullptr,
        "LoginFailed",
        "SerialAlarm",
        "PIRAlarm",
        "ConsSensorAlarm",
        "WordDetect",
        "BlurCheck",
        "PlateDetect",
        "FaceDetectV2",
        "433Alarm",
        "PIRDetect",
        "appEventHumanDetectAlarm",
        "FaceDetect",
        "FaceRecognition",
    };
    if (code < 0 || code >= int(std::size(names)) || !names[code])
        return QString();
    return QString::fromLatin1(names[code]).left(kMaxAlarmName);
}

QString alarmStatus(int status)
{
    switch (status) {
    case OSTREL_ALARM_START:
        return QStringLiteral("Start");
    case OSTREL_ALARM_STOP:
        return QStringLiteral("Stop");
    case OSTREL_ALARM_PULSE:
        return QStringLiteral("Pulse");
    default:
        return QString();
    }
}

CPluginManage* dispatcherOf(void* user)
{
    return user ? static_cast<CPluginManage*>(user) : CPluginManage::instance();
}

int channelOf(void* user)
{
    return int(reinterpret_cast<intptr_t>(user));
}

} // namespace

void CPluginManage::DisconnectFunction(int loginId, const char* address, int port, void* user)
{
    printPluginLog(QStringLiteral("Device Disconnect IP=%1 LoginID=%2 Port=%3")
                       .arg(QString::fromLocal8Bit(address))
                       .arg(loginId)
                       .arg(port),
                   "CPluginManage::DisconnectFunction");
    CPluginManage* dispatcher = dispatcherOf(user);
    // The colour page's own log-in, or one the page has already left, is not the page's device.
    if (!dispatcher || loginId <= 0 || loginId != dispatcher->m_nEventLoginId)
        return;
    Json::Value event(Json::objectValue);
    event["MainEvent"] = 5;
    event["SubEvent"] = 0;
    event["Ret"] = kRetSuccess;
    dispatcher->sendJson(event);
}

int CPluginManage::AlarmMessageCallback(int, const char* record, int length, void* user,
                                        int messageKind, int)
{
    struct AlarmFields {
        int nChannel;
        int nEvent;
        int nStatus;
    } alarm;
    CPluginManage* dispatcher = dispatcherOf(user);
    // A record too short for its three numbers is the device's fault, not a reason to read on.
    if (messageKind != OSTREL_MESSAGE_ALARM || !dispatcher || !record || length < 0 ||
        size_t(length) < sizeof alarm)
        return 1;
    std::memcpy(&alarm, record, sizeof alarm);

    Json::Value event(Json::objectValue);
    event["MainEvent"] = 2;
    event["SubEvent"] = 0;
    event["Name"] = "AlarmInfo";
    event["AlarmInfo"]["Channel"] = alarm.nChannel;
    event["AlarmInfo"]["Event"] = alarmName(alarm.nEvent).toStdString();
    event["AlarmInfo"]["Status"] = alarmStatus(alarm.nStatus).toStdString();
    dispatcher->sendJson(event);
    return 1;
}

// Every live block: no lock, no allocation and no log line here. Only a key frame whose picture
// size differs from the last one reported goes on to the worker thread.
int CPluginManage::RealDataCallbackV2(int, const OSTREL_FRAME_INFO* frame, void* user)
{
    const int channel = channelOf(user);
    if (!frame || !isTableChannel(channel))
        return 0;
    PlayWidget::InputRealPlayData(channel, frame->pData, frame->nLength, frame);
    CPluginManage* dispatcher = instance();
    if (frame->nFrameType != OSTREL_FRAME_KEY || !dispatcher)
        return 1;
    const int width = frame->nWidth;
    const int height = frame->nHeight;
    const unsigned size = unsigned(width) << 16 | unsigned(height);
    if (dispatcher->m_reportedSize[size_t(channel)].exchange(size) != size) {
        dispatcher->returnToThisThread([dispatcher, width, height, channel] {
            dispatcher->onShowPTZElect(width, height, channel);
        });
    }
    return 1;
}

int CPluginManage::CaptureDataCallback(int, int, const unsigned char* data, int length, void* user)
{
    const int channel = channelOf(user);
    if (!data || !isTableChannel(channel))
        return 0;
    PlayWidget::InputRealPlayData(channel, data, length, nullptr);
    return 1;
}
