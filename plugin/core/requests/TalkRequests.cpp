// Talk, custom-voice and alarm-voice-file requests, and the file-transfer callbacks of the
// custom alarm voice.

#include <memory>
#include <vector>

#include <QFile>

#include "common/JsonText.h"
#include "plugin/base/CTQConnect.h"
#include "plugin/base/LightWeightLog.h"
#include "plugin/base/PluginJson.h"
#include "plugin/base/PluginResult.h"
#include "plugin/core/CPluginManage.h"
#include "plugin/core/ChooserProcess.h"
#include "plugin/media/CTalk.h"
#include "plugin/media/VoiceCustom.h"

namespace {

// deviceChannel turns this value into -1 before it reaches the device library.
constexpr int kAnyChannel = 255; // the page's "any channel"
// Used for "SendInterval" when the talk request omits it.
constexpr int kDefaultSendInterval = 20;
// Ability queried by answerTalkAbility. The answer text lands in a zero-filled buffer of
// kTalkAbilitySize bytes.
constexpr char kTalkAbility[] = "ChannelSystemFunction@SupportIPCTalk";
constexpr int kTalkAbilitySize = 102400;
// Ret when the chooser ran but printed no path.
constexpr int kRetNoFileChosen = 1014;
constexpr int kRetTransferBroken = 1023;
// A device of this type gets its voice description from CTQConnect::ImportDescription rather than
// the JSON built here.
constexpr int kDeviceTypeCamera = 2;
constexpr int kVoiceDescriptionKind = 4; // the camera's description of the voice file
// Flag handed to startChooser when picking a file for the device.
constexpr int kChooserFileFlag = 1;
// The path and the description go to the device library in fields of these sizes.
constexpr int kPathFieldSize = 1024;
// Both limits are checked with >= in sendCustomVoiceFile, leaving one byte of each field for the
// terminating zero.
constexpr int kDescriptionFieldSize = 2048;

// Any SubType outside these values falls into the start branch, where startTalkSession matches
// neither channel nor device and answers kRetFailed.
enum TalkSubType { kTalkChannel = 0, kTalkDevice = 1, kTalkStop = 2, kTalkAbilityRead = 3 };
// An unknown SubType leaves result -1 in onMainMsgVoiceCustom, which answers kRetFailed.
enum VoiceSubType {
    kVoiceRecord = 0,
    kVoiceStop = 1,
    kVoiceTest = 2,
    kVoiceSend = 3,
    kVoiceTestStop = 4
};

// For example, 255 becomes -1, while 3 stays 3.
int deviceChannel(int channel)
{
    return channel == kAnyChannel ? -1 : channel;
}

// "Ret" of a finished file transfer.
int transferRet(int result, int value)
{
    // Refused passes through the device's own value, and broken becomes 1023. Any result other
    // than done, refused or broken counts as failed.
    switch (result) {
    case OSTREL_TRANSFER_DONE:
        return kRetSuccess;
    case OSTREL_TRANSFER_REFUSED:
        return value;
    case OSTREL_TRANSFER_BROKEN:
        return kRetTransferBroken;
    default:
        return kRetFailed;
    }
}

// Outside the camera case, QString::arg fills the lowest placeholder first. So %1 and %3 get the
// channel, %2 the size and %4 the purpose: channel 1, size 8000, purpose 2 give "Channel": [1],
// "FileSize": 8000, "FilePurpose": 2. The audio format is fixed at G.711 A-law, 8000 Hz, 8 bit.
QString customVoiceDescription(int devType, int channel, qint64 size, int purpose)
{
    if (devType == kDeviceTypeCamera)
        return CTQConnect::ImportDescription(kVoiceDescriptionKind, channel, size);
    return QStringLiteral(
               "{\"Action\": \"Send\",\"FileType\": 1,\"Channel\": [%1],\"FilePurpose\": "
               "%4,\"FileSize\": %2,\"FileName\": \"customAlarmVoice.pcm\",\"Parameter\":  "
               "{\"AudioFormat\": {\"BitRate\": 128,\"SampleRate\": 8000,\"SampleBit\": "
               "8,\"EncodeType\": \"G711_ALAW\"},\"Channel\": [%3]}}")
        .arg(channel)
        .arg(size)
        .arg(channel)
        .arg(purpose);
}

} // namespace

// "Channel" is required only for channel talk. Each branch puts one Ret into the answer, which is
// sent once at the end.
void CPluginManage::onMainMsgTalk(const Json::Value& request)
{
    requireKeys(request, {"SubType"});
    const int subType = jsonInt(request, "SubType");
    if (subType == kTalkChannel)
        requireKeys(request, {"Channel"});
    const bool autoTest = jsonBool(request, "AutoTestEnabled");
    Json::Value answer = answerFor(request);
    if (subType == kTalkStop) {
        answer["Ret"] = stopTalkSession(autoTest);
        printPluginLog(QStringLiteral("StopTalk"), "CPluginManage::onMainMsgTalk");
    } else if (subType == kTalkAbilityRead) {
        answerTalkAbility(answer);
    } else {
        // Device talk reads no channel and passes 0.
        const int channel =
            subType == kTalkChannel ? deviceChannel(jsonInt(request, "Channel")) : 0;
        const int interval = jsonInt(request, "SendInterval", kDefaultSendInterval);
        answer["Ret"] = startTalkSession(subType, channel, autoTest, interval);
    }
    sendJson(answer);
}

// Any running session is ended first, so at most one CTalk exists. If neither talk call succeeds,
// the new object is deleted and m_pTalk is null again.
int CPluginManage::startTalkSession(int subType, int channel, bool alarmSound, int sendInterval)
{
    endTalkSession();
    m_pTalk = new CTalk;
    m_pTalk->SetAlarmSoundMode(alarmSound);
    m_pTalk->SetSendInterval(sendInterval);
    m_pTalk->SetHighSampleRate(m_bSampleRate16);
    m_pTalk->SetDeviceInfo(m_devInfo);
    bool ok = false;
    if (subType == kTalkChannel)
        ok = m_pTalk->TalkChannel(channel);
    else if (subType == kTalkDevice)
        ok = m_pTalk->TalkDevice();
    if (!ok) {
        delete m_pTalk;
        m_pTalk = nullptr;
    }
    const int ret = ok ? kRetSuccess : kRetFailed;
    printPluginLog(QStringLiteral("StartTalk nSubMsg=%1 Ret=%2").arg(subType).arg(ret),
                   "CPluginManage::startTalkSession");
    return ret;
}

// Stopping with no session answers success. The CTalk is deleted whatever StopTalk returns, so a
// failed stop still frees it.
int CPluginManage::stopTalkSession(bool autoTest)
{
    if (!m_pTalk)
        return kRetSuccess;
    int ret = m_pTalk->StopTalk() ? kRetSuccess : kRetFailed;
    // An alarm sound that failed reports why; a session without one has no status to give.
    const int status = m_pTalk->Status();
    if (autoTest && status != 0 && status != CTalk::kStatusRunning)
        ret = status;
    delete m_pTalk;
    m_pTalk = nullptr;
    return ret;
}

// Same teardown as stopTalkSession without reporting a result; startTalkSession uses it to clear
// the way for a new session.
void CPluginManage::endTalkSession()
{
    if (!m_pTalk)
        return;
    m_pTalk->StopTalk();
    delete m_pTalk;
    m_pTalk = nullptr;
}

void CPluginManage::answerTalkAbility(Json::Value& answer)
{
    // The buffer starts zero-filled, so QByteArray(buffer.data()) reads the library's text up to
    // its first zero byte.
    std::vector<char> buffer(kTalkAbilitySize, '\0');
    const int ret = CTQConnect::GetInstance()->GetChannelAbility(m_devInfo.lLoginID, kTalkAbility,
                                                                 buffer.data(), kTalkAbilitySize);
    answer["Ret"] = ret;
    Json::Value ability;
    // "Data" is added only when the call succeeded and the text parses as a JSON object. Otherwise
    // the answer carries Ret alone.
    if (ret == kRetSuccess && JsonText::parseObject(QByteArray(buffer.data()), ability))
        answer["Data"] = ability;
}

// Record and test switch the high sample rate on only when m_bSampleRate16 is set, and nothing
// here switches it off. A result of 0 answers success; anything else, including -1 for an unknown
// SubType, answers failed.
void CPluginManage::onMainMsgVoiceCustom(const Json::Value& request)
{
    requireKeys(request, {"SubType"});
    const int subType = jsonInt(request, "SubType");
    if (subType == kVoiceSend)
        requireKeys(request, {"Channel", "FilePurpose"});
    VoiceCustom* voice = VoiceCustom::getInstance();
    int result = -1;
    switch (subType) {
    case kVoiceRecord:
        if (m_bSampleRate16)
            voice->SetHighSampleRate(true);
        result = voice->StartRecordVoice();
        break;
    case kVoiceStop:
        result = voice->StopRecordVoice();
        break;
    case kVoiceTest:
        if (m_bSampleRate16)
            voice->SetHighSampleRate(true);
        result = voice->StartTest();
        break;
    case kVoiceSend:
        result = sendCustomVoiceFile(jsonInt(request, "Channel"), jsonInt(request, "FilePurpose"));
        break;
    case kVoiceTestStop:
        voice->StopTest();
        result = 0;
        break;
    default:
        break;
    }
    printPluginLog(QStringLiteral("SubMsg:%2 nRet=%3").arg(subType).arg(result),
                   "CPluginManage::onMainMsgVoiceCustom");
    Json::Value answer = answerFor(request);
    answer["Ret"] = result == 0 ? kRetSuccess : kRetFailed;
    sendJson(answer);
}

// Returns -2 when the file cannot be opened or its path is too long, and -3 for an empty file. It
// returns -4 for a description too long or a refused send, and 0 once the library took the send.
// The outcome of the transfer arrives later in SendFilePosCallback with this object as user
// pointer.
int CPluginManage::sendCustomVoiceFile(int channel, int purpose)
{
    const QString path = VoiceCustom::filePath();
    qint64 size = 0;
    {
        // Opening for appending creates a missing file, empty.
        QFile file(path);
        if (!file.open(QIODevice::Append))
            return -2;
        // The size is read inside the block, so the file is closed again before the library opens
        // the path.
        size = file.size();
    }
    if (size <= 0)
        return -3;
    const QByteArray pathText = QFile::encodeName(path);
    // The encoded path must leave room for a terminating zero: 1023 bytes pass, 1024 return -2.
    if (pathText.size() >= kPathFieldSize)
        return -2;
    const QByteArray description =
        customVoiceDescription(m_devInfo.nDevType, deviceChannel(channel), size, purpose)
            .toLocal8Bit();
    if (description.size() >= kDescriptionFieldSize)
        return -4;
    if (CTQConnect::GetInstance()->SendAudioFile(m_devInfo.lLoginID, pathText.constData(),
                                                 description.constData(), this,
                                                 &SendFilePosCallback) < 0)
        return -4;
    return 0;
}

// Releases the transfer handle before reporting. It then sends MainEvent 6 / SubEvent 2 through
// the CPluginManage given as user pointer in sendCustomVoiceFile.
void CPluginManage::SendFilePosCallback(int handle, int result, int value, int, void* user)
{
    OstrelLoader::instance().OSTREL_FileTransferControl(handle, OSTREL_TRANSFER_RELEASE);
    Json::Value event(Json::objectValue);
    event["MainEvent"] = 6;
    event["SubEvent"] = 2;
    event["Ret"] = transferRet(result, value);
    static_cast<CPluginManage*>(user)->sendJson(event);
    // The device has the voice now; one it did not take stays for another try.
    if (result == OSTREL_TRANSFER_DONE)
        QFile::remove(VoiceCustom::filePath());
}

// SubTypes 0 and 1 pick a file through the chooser. SubTypes 2 to 4 import the recorded custom
// voice file, and anything else gets the default answer. On the import path an answer is sent here
// only on failure; a started transfer is answered by VoiceFileSendCallback.
void CPluginManage::onMainMsgAlarmVoiceFile(const Json::Value& request)
{
    requireKeys(request, {"SubType"});
    const int kind = jsonInt(request, "SubType");
    if (kind < 0 || kind > 4) {
        sendDefaultAnswer(request);
        return;
    }
    requireKeys(request, {"Channel"});
    const int channel = jsonInt(request, "Channel");
    if (kind == 0 || kind == 1) {
        chooseFileForDevice(request, kind, channel);
        return;
    }
    const Json::Value answer = answerFor(request);
    const int ret = importFileToDevice(kind, channel, VoiceCustom::filePath(), answer);
    if (ret != kRetSuccess) {
        Json::Value failure = answer;
        failure["Ret"] = ret;
        sendJson(failure);
    }
}

// A file the user picks goes to the device: a configuration (kind 0, answered at once) or a
// sound file (kind 1, answered when the transfer ends).
void CPluginManage::chooseFileForDevice(const Json::Value& request, int kind, int channel)
{
    const Json::Value header = answerFor(request);
    startChooser(header, "nRet", ChooserProcess::kVoiceFile, kChooserFileFlag,
                 [this, header, kind, channel](bool chosen, const QByteArray& output) {
                     // No choice at all answers kRetFailed. A chosen run with empty output answers
                     // 1014.
                     int ret = kRetFailed; // the user chose nothing
                     if (chosen)
                         ret = output.isEmpty()
                                   ? kRetNoFileChosen
                                   : importFileToDevice(kind, channel, QString::fromUtf8(output),
                                                        header);
                     // A sound file that started returns without answering, because
                     // VoiceFileSendCallback answers when the transfer ends. Every other outcome,
                     // configuration success included, answers here under "nRet".
                     if (kind == 1 && ret == kRetSuccess)
                         return;
                     Json::Value answer = header;
                     answer["nRet"] = ret;
                     sendJson(answer);
                 });
}

int CPluginManage::importFileToDevice(int kind, int channel, const QString& path,
                                      const Json::Value& answer)
{
    // Each transfer answers for its own request, however many follow before it ends.
    auto* transfer = new VoiceFileTransfer{this, answer};
    const int ret = CTQConnect::GetInstance()->ImportFile(kind, m_devInfo.lLoginID, channel, path,
                                                          &VoiceFileSendCallback, transfer);
    // Only a started file transfer calls back; a configuration is written at once.
    if (ret != kRetSuccess || kind == 0)
        delete transfer;
    return ret;
}

void CPluginManage::VoiceFileSendCallback(int handle, int result, int value, int, void* user)
{
    OstrelLoader::instance().OSTREL_FileTransferControl(handle, OSTREL_TRANSFER_RELEASE);
    // The unique_ptr takes the object made in importFileToDevice, so it is freed when the callback
    // returns, after the answer is sent.
    const std::unique_ptr<VoiceFileTransfer> transfer(static_cast<VoiceFileTransfer*>(user));
    Json::Value answer = transfer->answer;
    answer["Ret"] = transferRet(result, value);
    transfer->pManage->sendJson(answer);
}
