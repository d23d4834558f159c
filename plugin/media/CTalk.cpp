/*
 * Runs one talk session with a device or a channel. TalkChannel checks the channel ability answer
 * and TalkDevice checks the talk configuration before the matching Start call runs. Each start
 * opens the talk port first, then starts voice communication, whose callback feeds device audio
 * into that port. Only then does it start either microphone capture, which encodes and sends each
 * block, or the alarm-sound task. endSession undoes these in reverse order, stopping the task
 * through m_bStop and the condition variable. m_lTalkHandle is shared with the capture thread, and
 * m_bPortOpen lets the port be released only once.
 */
#include "CTalk.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#include <QByteArray>
#include <QFile>

#include "AudioFrameHeader.h"
#include "G711Encoder.h"
#include "LocalInfo.h"
#include "common/JsonText.h"
#include "platform/ostrel/OstrelLoader.h"
#include "platform/pictor/Pictor.h"
#include "plugin/base/LightWeightLog.h"

namespace {

constexpr int kLastChannel = 119;
constexpr char kTalkAbility[] = "ChannelSystemFunction@SupportIPCTalk";
constexpr int kAbilityBufferSize = 307200;
constexpr int kAbilityWaitMs = 20000;
constexpr int kTalkConfigCommand = 9;
constexpr int kTalkConfigSize = 229;
// The byte at this offset of the talk configuration record is nonzero when the device refuses
// talk.
constexpr int kTalkRefusedOffset = 128;
constexpr int kTalkConfigWaitMs = 15000;

constexpr int kTalkPortBuffer = 2560000;
constexpr int kSamplesPerBlock = 640;
constexpr int kSendBufferSize = 4096;

constexpr int kAlarmBlockBytes = 160;
constexpr int kAlarmSoundRate = 8000;
constexpr char kALawSilence = char(0xD5);

OstrelLoader& ostrel()
{
    return OstrelLoader::instance();
}

bool isOn(const Json::Value& value)
{
    // Booleans count as they are and numbers count when nonzero; strings, null and objects count
    // as off.
    return value.isBool() ? value.asBool() : (value.isNumeric() && value.asDouble() != 0);
}

// Whether the ability answer lets `channel` talk (-1: any channel). The answer's "Name"
// names the member that holds one value per channel.
bool channelMayTalk(const QByteArray& answer, int channel)
{
    Json::Value reply;
    if (!JsonText::parseObject(answer, reply) || !reply["Name"].isString())
        return false;
    // For a reply such as {"Name":"T","T":[0,1]}, channel 1 may talk, channel 5 may not because it
    // lies past the end, and -1 may because one entry is on.
    const Json::Value& values = reply[reply["Name"].asString()];
    if (!values.isArray())
        return false;
    if (channel >= 0)
        return Json::ArrayIndex(channel) < values.size() && isOn(values[Json::ArrayIndex(channel)]);
    return std::any_of(values.begin(), values.end(), isOn);
}

QString alarmSoundPath()
{
    return LocalSettings::applicationFolder() + QStringLiteral("/Sound/AlarmSound.wav");
}

// Reads the next block of the alarm sound into `block`, going back to the file's start after
// its end: a short last block is filled up with silence, and a file that ends with a whole
// block goes on with its first one. True when the block is all sound of the file.
bool readAlarmBlock(QFile& file, char* block)
{
    // For a 400-byte file the reads give 160, 160 and 80 bytes; the 80-byte block is padded with
    // 80 silence bytes and the file rewinds. For a 320-byte file the third read gives 0, so the
    // file rewinds and rereads a whole first block.
    qint64 read = file.read(block, kAlarmBlockBytes);
    // An empty file is not reread; its block becomes all silence.
    if (read <= 0 && file.size() > 0) {
        file.seek(0);
        read = file.read(block, kAlarmBlockBytes);
    }
    // A failed read returns -1, so this clamp keeps the padding offset and length inside the
    // block.
    read = std::max<qint64>(read, 0);
    if (read == kAlarmBlockBytes)
        return true;
    std::memset(block + read, kALawSilence, size_t(kAlarmBlockBytes - read));
    file.seek(0);
    return false;
}

} // namespace

CTalk::CTalk() = default;

CTalk::~CTalk()
{
    // The task, capture and voice callbacks all use this object, so they must end before its
    // members go.
    endSession();
}

void CTalk::SetDeviceInfo(DEV_SESSION_INFO device)
{
    m_devInfo = device;
}

void CTalk::SetHighSampleRate(bool high)
{
    if (high)
        m_nSampleRate = 16000;
}

bool CTalk::TalkChannel(int channel)
{
    const char* const function = "CTalk::TalkChannel";
    // -1 is let through here as the request for any channel that can talk.
    if (channel < -1 || channel > kLastChannel)
        return false;
    std::vector<char> answer(kAbilityBufferSize, '\0');
    int length = 0;
    if (ostrel().OSTREL_GetChannelAbility_Json(m_devInfo.lLoginID, kTalkAbility, -1, answer.data(),
                                               int(answer.size()), &length, kAbilityWaitMs) != 1)
        return false;
    // The text runs to the first zero byte, and the zero-filled buffer ends it even when the
    // answer fills nothing.
    const QByteArray text(answer.data());
    printPluginLog(QString::fromUtf8(text), function);
    if (!channelMayTalk(text, channel))
        return false;
    return StartTalkChannel(channel);
}

bool CTalk::TalkDevice()
{
    const char* const function = "CTalk::TalkDevice";
    printPluginLog(QStringLiteral("TalkDevice"), function);
    char config[kTalkConfigSize] = {};
    int length = 0;
    // The library reports success as 1; anything else leaves the configuration unread.
    if (ostrel().OSTREL_GetDevConfig(m_devInfo.lLoginID, kTalkConfigCommand, -1, config,
                                     kTalkConfigSize, &length, kTalkConfigWaitMs) < 1) {
        printPluginLog(QStringLiteral("OSTREL_GetDevConfig=%1").arg(ostrel().OSTREL_GetLastError()),
                       function);
        return false;
    }
    if (config[kTalkRefusedOffset] != 0) {
        printPluginLog(QStringLiteral("could not talk"), function);
        return false;
    }
    return StartTalkDevice();
}

int CTalk::StartTalkPlay(int port)
{
    const char* const function = "CTalk::StartTalkPlay";
    const unsigned char header = 0;
    int result = PICTOR_OpenStream(port, &header, 1, kTalkPortBuffer);
    if (!result) {
        printPluginLog(QStringLiteral("PICTOR_OpenStream failed m_lError = %1").arg(result),
                       function);
        // Each failure undoes the earlier steps in reverse order, so a 0 leaves the port closed.
        return 0;
    }
    result = PICTOR_Play(port, 0);
    if (!result) {
        printPluginLog(QStringLiteral("PICTOR_Play failed m_lError = %1").arg(result), function);
        PICTOR_CloseStream(port);
        return 0;
    }
    result = PICTOR_PlaySoundShare(port);
    if (!result) {
        printPluginLog(QStringLiteral("PICTOR_PlaySoundShare failed m_lError = %1").arg(result),
                       function);
        PICTOR_Stop(port);
        PICTOR_CloseStream(port);
        return 0;
    }
    // The flag is set only after all three steps succeed, so releaseTalkPort tears down only a
    // fully opened port.
    m_bPortOpen = true;
    return result;
}

bool CTalk::StartTalkChannel(int channel)
{
    const char* const function = "CTalk::StartTalkChannel";
    // The port opens before voice communication so that device audio arriving from the first
    // callback has somewhere to play.
    if (m_devInfo.lLoginID <= 0 || channel <= -2 || !StartTalkPlay(kTalkPort))
        return false;
    const int handle =
        ostrel().OSTREL_StartVoiceCom_NVR_IPC(m_devInfo.lLoginID, channel, &onDeviceAudio, this);
    if (handle <= 0) {
        printPluginLog(QStringLiteral("OSTREL_StartVoiceCom_NVR_IPC error=%1")
                           .arg(ostrel().OSTREL_GetLastError()),
                       function);
        releaseTalkPort();
        return false;
    }
    // The handle is stored before capture starts, so the first microphone block already finds it.
    m_lTalkHandle = handle;
    return startMicrophone(QStringLiteral("PICTOR_StartAudioCapture %1"), function);
}

bool CTalk::StartTalkDevice()
{
    const char* const function = "CTalk::StartTalkDevice";
    printPluginLog(QStringLiteral("StartTalkDevice"), function);
    if (m_devInfo.lLoginID <= 0 || !StartTalkPlay(kTalkPort))
        return false;
    const int handle = ostrel().OSTREL_StartVoiceCom_MR(m_devInfo.lLoginID, &onDeviceAudio, this);
    if (handle <= 0) {
        releaseTalkPort();
        printPluginLog(QStringLiteral("OSTREL_StartVoiceCom_MR failed m_lError = %1")
                           .arg(ostrel().OSTREL_GetLastError()),
                       function);
        return false;
    }
    m_lTalkHandle = handle;
    if (m_bAlarmSound) {
        {
            // An earlier endSession leaves m_bStop true, so it must be cleared before a new task
            // could see it and end at once.
            std::lock_guard<std::mutex> lock(m_stopMutex);
            m_bStop = false;
        }
        // This is set before the task starts, so a failure code the task writes is not
        // overwritten.
        m_nStatus = kStatusRunning;
        m_alarmTask = std::async(std::launch::async, [this, handle] { alarmSoundTask(handle); });
        return true;
    }
    return startMicrophone(QStringLiteral("PICTOR_StartAudioCapture failed m_lError = %1"),
                           function);
}

int CTalk::StopTalk()
{
    // With no login, nothing is stopped.
    if (m_devInfo.lLoginID <= 0)
        return 0;
    endSession();
    return 1;
}

void CTalk::endSession()
{
    // The task is stopped first so that it sends nothing more on the handle stopped below;
    // notify_all wakes a waiting waitSendInterval at once instead of after the interval.
    if (m_alarmTask.valid()) {
        {
            std::lock_guard<std::mutex> lock(m_stopMutex);
            m_bStop = true;
        }
        m_stopChanged.notify_all();
        m_alarmTask.wait();
        // The future is reset so that a later session without the task does not wait on it.
        m_alarmTask = std::future<void>();
    }
    // Alarm mode has to be chosen again for each session.
    m_bAlarmSound = false;
    stopCapture();
    // Swapping in 0 means the capture callback sees no handle and stops sending, and the handle is
    // stopped only once.
    const int handle = m_lTalkHandle.exchange(0);
    if (handle > 0)
        ostrel().OSTREL_StopVoiceCom(handle);
    releaseTalkPort();
}

bool CTalk::startMicrophone(const QString& failure, const char* function)
{
    // The capture delivers 16-bit samples, 640 per block, at the current rate.
    m_bCapturing =
        PICTOR_StartAudioCapture(&onMicrophone, 16, m_nSampleRate, kSamplesPerBlock, this) != 0;
    if (m_bCapturing)
        return true;
    printPluginLog(failure.arg(PICTOR_GetLastError()), function);
    // The handle is swapped for -1, so it is stopped here once and later sends find no handle.
    ostrel().OSTREL_StopVoiceCom(m_lTalkHandle.exchange(-1));
    releaseTalkPort();
    return false;
}

void CTalk::stopCapture()
{
    if (m_bCapturing)
        PICTOR_StopAudioCapture();
    m_bCapturing = false;
}

void CTalk::releaseTalkPort()
{
    // The exchange makes a second call, or a call after a failed open, do nothing.
    if (!m_bPortOpen.exchange(false))
        return;
    PICTOR_Stop(kTalkPort);
    PICTOR_StopSoundShare(kTalkPort);
    PICTOR_CloseStream(kTalkPort);
}

void CTalk::onDeviceAudio(int, const char* data, int length, int, void* user)
{
    if (user)
        PICTOR_InputData(kTalkPort, reinterpret_cast<const unsigned char*>(data), length);
}

void CTalk::onMicrophone(const char* pcm, int byteLength, void* user)
{
    // Bytes are halved into 16-bit samples: 1280 bytes give 640 samples.
    static_cast<CTalk*>(user)->sendMicrophone(reinterpret_cast<const short*>(pcm), byteLength / 2);
}

void CTalk::sendMicrophone(const short* samples, int count)
{
    const int handle = m_lTalkHandle;
    if (handle <= 0)
        return;
    // The buffer is created on first use on the capture thread, the only thread that touches it.
    if (!m_pSendBuffer)
        m_pSendBuffer.reset(new unsigned char[kSendBufferSize]());
    unsigned char* const buffer = m_pSendBuffer.get();
    // A block larger than the buffer goes out in several frames.
    const int maxSamples = kSendBufferSize - AudioFrameHeader::kSize;
    for (int done = 0; done < count;) {
        const int part = std::min(count - done, maxSamples);
        int encoded = 0;
        EncodeG711ALaw(samples + done, part * 2, buffer + AudioFrameHeader::kSize, &encoded);
        const AudioFrameHeader header(m_nSampleRate, encoded);
        std::memcpy(buffer, header.bytes, AudioFrameHeader::kSize);
        ostrel().OSTREL_SendVoiceComData(handle, reinterpret_cast<const char*>(buffer),
                                         AudioFrameHeader::kSize + encoded);
        done += part;
    }
}

bool CTalk::waitSendInterval()
{
    std::unique_lock<std::mutex> lock(m_stopMutex);
    // A negative interval is treated as 0. The predicate ends the wait early on a stop, and the
    // result reports whether the session goes on.
    m_stopChanged.wait_for(lock, std::chrono::milliseconds(std::max(0, m_nSendInterval)),
                           [this] { return m_bStop; });
    return !m_bStop;
}

void CTalk::alarmSoundTask(int talkHandle)
{
    const char* const function = "CTalk::alarmSoundTask";
    const QString path = alarmSoundPath();
    // On each failure the port is released and the status set, but the talk handle stays for
    // endSession to stop.
    if (!QFile::exists(path)) {
        printPluginLog(QStringLiteral("Audio File Not Exists! Path: %1").arg(path), function);
        releaseTalkPort();
        m_nStatus = kStatusFileMissing;
        return;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        printPluginLog(QStringLiteral("Open file failed! Path: %1").arg(path), function);
        releaseTalkPort();
        m_nStatus = kStatusFileUnreadable;
        return;
    }

    char frame[AudioFrameHeader::kSize + kAlarmBlockBytes] = {};
    // Every frame carries 160 A-law bytes at 8000 Hz, which is 20 ms of sound.
    const AudioFrameHeader header(kAlarmSoundRate, kAlarmBlockBytes);
    std::memcpy(frame, header.bytes, AudioFrameHeader::kSize);
    // A short last block goes out at once, before the file's start again; only a file too
    // short for one whole block waits after it, so that it does not flood the device.
    bool wholeBlockSinceStart = false;
    bool goOn = true;
    while (goOn) {
        const bool whole = readAlarmBlock(file, frame + AudioFrameHeader::kSize);
        if (ostrel().OSTREL_SendVoiceComData(talkHandle, frame, int(sizeof frame)) == 0) {
            printPluginLog(QStringLiteral("AT_SendTalkData failed m_lError = %1")
                               .arg(ostrel().OSTREL_GetLastError()),
                           function);
            releaseTalkPort();
            m_nStatus = kStatusSendFailed;
            return;
        }
        // For a 400-byte file, waits follow the two whole blocks. The padded third block follows a
        // whole one, so only a stop check comes after it, and the rewound first block is sent
        // without delay. A 100-byte file yields only short blocks, so a wait follows each one.
        if (whole || !wholeBlockSinceStart) {
            goOn = waitSendInterval();
        } else {
            std::lock_guard<std::mutex> lock(m_stopMutex);
            goOn = !m_bStop;
        }
        wholeBlockSinceStart = whole;
    }
}
