/*
 * Records the microphone into the session's voice file and plays that file back as a test, guarded
 * by one atomic state that each start claims by compare-and-swap and that every end hands back to
 * idle. Blocks arrive on the capture thread in recordBlock, which appends them encoded, reports
 * progress and ends the recording at the size limit. The microphone is started and stopped only
 * under m_captureMutex; a stop after a block is posted to this object's thread with a generation
 * number. The test reads the file on a detached thread and feeds port 499 until the file ends or
 * StopTest.
 */
#include "VoiceCustom.h"

#include <chrono>
#include <thread>
#include <vector>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <json/value.h>

#include "AudioFrameHeader.h"
#include "G711Encoder.h"
#include "LocalInfo.h"
#include "platform/pictor/Pictor.h"
#include "plugin/base/CDataCenter.h"
#include "plugin/base/LightWeightLog.h"
#include "plugin/base/PluginJson.h"
#include "plugin/base/PluginResult.h"

namespace {

// At 8000 Hz a block of 320 samples is 40 ms of sound, at 16000 Hz 20 ms.
constexpr int kSamplesPerBlock = 320;
constexpr int kTestPortBuffer = 5120000;
// One block per 20 ms: 160 one-byte samples at 8000 Hz and 320 at 16000 Hz each last exactly 20
// ms, so the file plays at its own speed.
constexpr auto kTestInterval = std::chrono::milliseconds(20);

enum SubEvent { kBlockWritten = 0, kRecordingEnded = 1, kTestEnded = 3 };

QString eventText(int subEvent, int ret)
{
    Json::Value event(Json::objectValue);
    event["MainEvent"] = 6;
    event["SubEvent"] = subEvent;
    event["Ret"] = ret;
    return messageText(event);
}

} // namespace

VoiceCustom* VoiceCustom::getInstance()
{
    // Made once on the first call and never deleted, so the capture and test threads can keep
    // using this pointer for as long as the process runs.
    static VoiceCustom* const instance = new VoiceCustom;
    return instance;
}

VoiceCustom::VoiceCustom()
{
    // With this object as context, a function emitted from the capture thread is queued and runs
    // on this object's thread; emitted on that thread, it runs at once.
    connect(this, &VoiceCustom::returnToMainThread, this,
            [](const std::function<void(void)>& f) { f(); });
}

QString VoiceCustom::filePath()
{
    return QStringLiteral("%1/Session%2/customAlarmVoice.pcm")
        .arg(LocalSettings::applicationFolder())
        .arg(CDataCenter::getInstance()->sessionId());
}

void VoiceCustom::removeSessionVoice()
{
    const QFileInfo voice(filePath());
    QFile::remove(voice.filePath());
    // rmdir removes the Session folder only when it is empty, so other files there keep it.
    QDir().rmdir(voice.path());
}

void VoiceCustom::SetHighSampleRate(bool high)
{
    if (!high)
        return;
    m_nSampleRate = 16000;
    m_nTestBlockSize = 320;
}

int VoiceCustom::StartRecordVoice()
{
    int idle = kIdle;
    // Only an idle object starts recording, and the swap claims the state so that a test or a
    // second recording cannot begin meanwhile.
    if (!m_nState.compare_exchange_strong(idle, kRecording))
        return -3;
    const QString path = filePath();
    // Opening with WriteOnly empties an older voice, so each recording starts from zero bytes; on
    // failure the claimed state is given back.
    if (!QDir().mkpath(QFileInfo(path).path()) || !QFile(path).open(QIODevice::WriteOnly)) {
        m_nState = kIdle;
        return -2;
    }

    std::lock_guard<std::mutex> lock(m_captureMutex);
    // The microphone of a recording that ended at its limit may not have been stopped yet.
    if (m_bCapturing)
        PICTOR_StopAudioCapture();
    // A new generation makes a stop still posted by the previous recording do nothing to this one.
    ++m_nGeneration;
    m_bCapturing =
        PICTOR_StartAudioCapture(&onRecordedBlock, 16, m_nSampleRate, kSamplesPerBlock, this) != 0;
    if (!m_bCapturing) {
        m_nState = kIdle;
        return -2;
    }
    return 0;
}

int VoiceCustom::StopRecordVoice()
{
    if (m_nState != kRecording)
        return 0;
    {
        std::lock_guard<std::mutex> lock(m_captureMutex);
        if (m_bCapturing && !PICTOR_StopAudioCapture()) {
            printPluginLog(QStringLiteral("Sound Play Error :%1").arg(PICTOR_GetLastError()),
                           "VoiceCustom::StopRecordVoice", LOG_ERROR);
            return -1;
        }
        m_bCapturing = false;
    }
    // The last block may have ended the recording meanwhile; it said so itself.
    int recording = kRecording;
    if (m_nState.compare_exchange_strong(recording, kIdle))
        emit VoiceRecordTime(eventText(kRecordingEnded, kRetSuccess));
    return 0;
}

void VoiceCustom::onRecordedBlock(const char* pcm, int byteLength, void* user)
{
    // Each sample has 16 bits, so the byte length halves to a sample count: 640 bytes are 320
    // samples.
    static_cast<VoiceCustom*>(user)->recordBlock(reinterpret_cast<const short*>(pcm),
                                                 byteLength / 2);
}

void VoiceCustom::recordBlock(const short* samples, int count)
{
    // Blocks still arriving after the recording ended belong to no recording.
    if (m_nState != kRecording)
        return;
    // Opened for each block with Append and Unbuffered, so file.size() below counts the bytes just
    // written.
    QFile file(filePath());
    if (!file.open(QIODevice::ReadWrite | QIODevice::Append | QIODevice::Unbuffered))
        return;
    std::vector<unsigned char> encoded(size_t(count), 0);
    int n = 0;
    EncodeG711ALaw(samples, count * 2, encoded.data(), &n);

    // Read once, so the posted stop names the recording this block belongs to even if a new one
    // starts before the stop runs.
    const int generation = m_nGeneration;
    Json::Value event(Json::objectValue);
    event["MainEvent"] = 6;
    const bool written = file.write(reinterpret_cast<const char*>(encoded.data()), n) == n;
    if (!written) {
        postCaptureStop(generation);
        m_nState = kIdle;
        event["SubEvent"] = kRecordingEnded;
        event["Ret"] = kRetFailed;
    } else {
        const qint64 size = file.size();
        event["SubEvent"] = kBlockWritten;
        event["Ret"] = kRetSuccess;
        // Pos steps down as the file fills: with size + n at 20480 of 40960, (100 - 50) / 20 gives
        // 2.
        event["Pos"] = Json::Int64((100 - ((size + n) * 100 / kRecordLimit)) / 20);
    }
    // A block the disk refused stays a failure, also at the limit.
    if (written && file.size() + n > kRecordLimit) {
        postCaptureStop(generation);
        m_nState = kIdle;
        event["SubEvent"] = kRecordingEnded;
        event["Ret"] = kRetSuccess;
    }
    file.close();
    emit VoiceRecordTime(messageText(event));
}

void VoiceCustom::postCaptureStop(int generation)
{
    // Runs later on this object's thread; the generation check skips the stop when
    // StartRecordVoice has already stopped the microphone and started it again.
    emit returnToMainThread([this, generation] {
        std::lock_guard<std::mutex> lock(m_captureMutex);
        if (m_bCapturing && generation == m_nGeneration) {
            PICTOR_StopAudioCapture();
            m_bCapturing = false;
        }
    });
}

int VoiceCustom::StartTest()
{
    int idle = kIdle;
    if (!m_nState.compare_exchange_strong(idle, kTestPlaying))
        return -1;
    int result = 0;
    {
        QFile file(filePath());
        // ExistingOnly makes a missing voice fail with -2 instead of creating an empty file.
        if (!file.open(QIODevice::ReadWrite | QIODevice::ExistingOnly))
            result = -2;
        else if (file.size() <= 0)
            result = -3;
        else if (!startTestPort())
            result = -4;
    }
    if (result != 0) {
        m_nState = kIdle;
        return result;
    }
    // Cleared before the thread starts, so a StopTest sent to an earlier test does not end this
    // one at once.
    m_bTestStop = false;
    // Detached: the thread itself closes the port and hands the state back to idle when it ends.
    std::thread(&VoiceCustom::testPlayback, this).detach();
    return 0;
}

bool VoiceCustom::startTestPort()
{
    const unsigned char header = 0;
    if (!PICTOR_OpenStream(kTestPort, &header, 1, kTestPortBuffer))
        return false;
    // Each failure undoes the steps before it in reverse order, leaving port 499 closed.
    if (!PICTOR_SetStreamOpenMode(kTestPort, PICTOR_STREAM_REALTIME) ||
        !PICTOR_Play(kTestPort, 0)) {
        PICTOR_CloseStream(kTestPort);
        return false;
    }
    if (!PICTOR_PlaySoundShare(kTestPort)) {
        PICTOR_Stop(kTestPort);
        PICTOR_CloseStream(kTestPort);
        return false;
    }
    return true;
}

void VoiceCustom::testPlayback()
{
    const char* const function = "VoiceCustom::testPlayback";
    printPluginLog(QStringLiteral("TestRecord begin"), function);
    QFile file(filePath());
    file.open(QIODevice::ReadOnly);
    // Read once because frame is sized for it; a SetHighSampleRate during playback changes only
    // the rate in the headers.
    const int blockSize = m_nTestBlockSize;
    std::vector<char> frame(size_t(AudioFrameHeader::kSize + blockSize));
    while (!m_bTestStop) {
        std::this_thread::sleep_for(kTestInterval);
        const qint64 read = file.read(frame.data() + AudioFrameHeader::kSize, blockSize);
        // End of file or a read error ends the test the same way StopTest does.
        if (read <= 0)
            break;
        // The last block of the file may be short; its header says how long it is.
        const AudioFrameHeader header(m_nSampleRate, int(read));
        std::copy(header.bytes, header.bytes + AudioFrameHeader::kSize, frame.begin());
        PICTOR_InputData(kTestPort, reinterpret_cast<const unsigned char*>(frame.data()),
                         AudioFrameHeader::kSize + int(read));
    }
    PICTOR_StopSoundShare(kTestPort);
    PICTOR_Stop(kTestPort);
    PICTOR_CloseStream(kTestPort);
    file.close();
    emit VoiceRecordTime(eventText(kTestEnded, kRetSuccess));
    printPluginLog(QStringLiteral("TestRecord end"), function);
    // Idle comes last, so no new operation can claim port 499 before it is closed and the end has
    // been reported.
    m_nState = kIdle;
}
