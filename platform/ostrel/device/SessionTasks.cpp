/*
 * Implements the tasks a device session runs under a library handle: paced live and playback
 * senders, a download held back by the session's backlog, an upgrade that counts bytes or steps
 * through a simulated online fetch, a file receiver and a talk echo. Each task is a QObject child
 * of its session and sends through sendData and sendEvent. Each reports its counters through
 * status(), which extends the handle and kind. In PacedSender, a single-shot timer calls the
 * subclass's sendNext and reschedules itself until sendNext returns false or stopPacing is called.
 */
#include "SessionTasks.h"

#include <algorithm>
#include <cmath>

#include <QDateTime>

#include "DeviceSession.h"
#include "MediaBlocks.h"
#include "SimulatedDevice.h"
#include "platform/mediaformat/DeviceMediaBlock.h"
#include "platform/ostrel/Ostrel.h"

namespace {

// This is measured in bytes of the session's unsent backlog: 4 MiB here, 1 MiB for downloads and
// 64 KiB per download chunk.
constexpr qint64 kLiveBacklogLimit = 4 << 20;     // beyond this live frames are dropped
constexpr qint64 kDownloadBacklogLimit = 1 << 20; // downloads wait below this
constexpr int kDownloadChunk = 64 * 1024;
// 40 ms matches the 320 samples at 8000 Hz in each audio block.
constexpr int kAudioBlockMs = 40;
// Fast and slow play take a step from 0 to 4, giving speeds from 1x up to 16x or down to 1/16x.
constexpr int kMaxSpeedStep = 4;
constexpr int kUpgradeWriteMs = 200;
constexpr int kOnlineStepMs = 50;
constexpr int kOnlineSteps = 10;
constexpr int kTransferMismatch = 1016; // the reason given for a file that is not as announced

QString checksumOf(const QByteArray& content)
{
    // 32-bit FNV-1a over the bytes, written as 8 lowercase hex digits with leading zeros.
    quint32 hash = 2166136261u;
    for (char byte : content) {
        hash ^= uchar(byte);
        hash *= 16777619u;
    }
    return QString::number(hash, 16).rightJustified(8, QLatin1Char('0'));
}

} // namespace

// The session is the QObject parent, so tasks are deleted with their session.
SessionTask::SessionTask(DeviceSession& session, int handle, const char* kind)
    : QObject(&session), m_session(session), m_nHandle(handle), m_kind(kind)
{
}

Json::Value SessionTask::status() const
{
    Json::Value status;
    status["handle"] = m_nHandle;
    status["kind"] = m_kind;
    return status;
}

PacedSender::PacedSender(DeviceSession& session, int handle, const char* kind)
    : SessionTask(session, handle, kind)
{
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &PacedSender::onTimer);
}

void PacedSender::restart(double framesPerSecond)
{
    m_periodMs = 1000.0 / framesPerSecond;
    m_nSent = 0;
    m_clock.start();
    // Zero delay sends the first block on the next event-loop turn.
    m_timer.start(0);
}

void PacedSender::onTimer()
{
    // Returning without starting the timer ends the pacing.
    if (!sendNext())
        return;
    ++m_nSent;
    // Block n is due n periods after restart. At 25 fps, after the third block the next is due at
    // 120 ms; at 130 ms elapsed the delay is -10, which clamps to 0.
    qint64 delay = qint64(std::llround(m_nSent * m_periodMs)) - m_clock.elapsed();
    if (delay < -1000) {
        // Far behind (the machine was busy): carry on from now rather than catch up at once.
        m_nSent = 0;
        m_clock.start();
        delay = qint64(m_periodMs);
    }
    m_timer.start(int(std::max<qint64>(0, delay)));
}

LiveSender::LiveSender(DeviceSession& session, int handle, int channel, int streamType,
                       std::shared_ptr<const Clip> clip, bool audio)
    : PacedSender(session, handle, "live"), m_nChannel(channel), m_nStreamType(streamType),
      m_clip(std::move(clip)), m_bAudio(audio)
{
    m_audioClock.start();
    restart(m_clip->stream.fps);
}

bool LiveSender::sendNext()
{
    const CodedFrame& frame = m_clip->frames[m_nIndex];
    // Key frames are always sent. A non-key frame arriving while the backlog is over the limit
    // starts dropping, and dropping lasts until the next key frame, because the frames in between
    // depend on those dropped.
    if (frame.key)
        m_bWaitForKey = false;
    else if (m_session.backlog() > kLiveBacklogLimit)
        m_bWaitForKey = true;
    if (m_bWaitForKey) {
        ++m_nDropped;
    } else {
        // Key frames carry the current wall-clock time.
        const quint32 now = quint32(QDateTime::currentSecsSinceEpoch());
        m_session.sendData(m_nHandle, MediaBlocks::videoBlock(*m_clip, m_nIndex, now));
        ++m_nFrames;
        m_nKeyFrames += frame.key ? 1 : 0;
    }
    m_nIndex = (m_nIndex + 1) % m_clip->frames.size();
    if (m_bAudio)
        sendAudio();
    return true;
}

void LiveSender::sendAudio()
{
    // Counts the blocks due so far, including the one in progress: at 130 ms elapsed, due is 4, so
    // blocks 0 to 3 have been sent. Each block's index continues the tone.
    const qint64 due = m_audioClock.elapsed() / kAudioBlockMs + 1;
    while (m_nAudioBlocks < due)
        m_session.sendData(m_nHandle, MediaBlocks::audioBlock(m_nAudioBlocks++));
}

void LiveSender::requestKeyFrame(int channel, int streamType)
{
    if (channel != m_nChannel || streamType != m_nStreamType)
        return;
    // Go back to the start of the current group of pictures: the next frame is a key frame.
    while (!m_clip->frames[m_nIndex].key)
        --m_nIndex;
}

Json::Value LiveSender::status() const
{
    Json::Value status = SessionTask::status();
    status["channel"] = m_nChannel;
    status["stream"] = m_nStreamType;
    status["frames"] = m_nFrames;
    status["keyFrames"] = m_nKeyFrames;
    status["dropped"] = m_nDropped;
    status["audioBlocks"] = m_nAudioBlocks;
    return status;
}

PlaybackSender::PlaybackSender(DeviceSession& session, int handle, QVector<QByteArray> blocks,
                               int fps, QVector<int> keyIndexes)
    : PacedSender(session, handle, "playback"), m_blocks(std::move(blocks)), m_nFps(fps),
      m_keyIndexes(std::move(keyIndexes))
{
    for (const QByteArray& block : m_blocks)
        m_nTotal += block.size();
    applySpeed();
}

bool PlaybackSender::sendNext()
{
    // After the last block, the end event is sent once and pacing stops. m_bEnded then makes
    // control refuse every action.
    if (m_nNext >= m_blocks.size()) {
        Json::Value event;
        event["event"] = "end";
        event["total"] = m_nTotal;
        m_session.sendEvent(m_nHandle, event);
        m_bEnded = true;
        return false;
    }
    m_session.sendData(m_nHandle, m_blocks[m_nNext++]);
    return true;
}

void PlaybackSender::applySpeed()
{
    // Restarting resets the schedule, so resume, seek and speed changes start a fresh count; while
    // paused, only the timer stops. At 25 fps and speed 4, blocks go out 100 a second, one every
    // 10 ms.
    if (m_bPaused || m_bEnded)
        stopPacing();
    else
        restart(m_nFps * m_speed);
}

bool PlaybackSender::control(int action, int param)
{
    if (m_bEnded)
        return false;
    switch (action) {
    case OSTREL_PLAY_PAUSE:
        m_bPaused = true;
        break;
    case OSTREL_PLAY_RESUME:
        m_bPaused = false;
        break;
    case OSTREL_PLAY_SEEK: {
        // param is in seconds: at 25 fps, 3 s is block 75. Seeks at or past the end are refused.
        const qint64 target = qint64(param) * m_nFps;
        if (param < 0 || target >= m_blocks.size())
            return false;
        // From the key frame at or before that moment.
        m_nNext = 0;
        // The last listed key index not past the target wins: with keys {0, 25, 50, 75} and a
        // target of 80, playback resumes from 75.
        for (int key : m_keyIndexes) {
            if (key <= target)
                m_nNext = key;
        }
        break;
    }
    case OSTREL_PLAY_FAST:
    case OSTREL_PLAY_SLOW:
        if (param < 0 || param > kMaxSpeedStep)
            return false;
        // Step 2 gives 4x fast or 0.25x slow; step 0 gives 1x either way.
        m_speed = action == OSTREL_PLAY_FAST ? double(1 << param) : 1.0 / (1 << param);
        break;
    default:
        return false;
    }
    applySpeed();
    return true;
}

Json::Value PlaybackSender::status() const
{
    Json::Value status = SessionTask::status();
    status["sent"] = m_nNext;
    status["blocks"] = m_blocks.size();
    status["speed"] = m_speed;
    status["paused"] = m_bPaused;
    status["ended"] = m_bEnded;
    return status;
}

// A negative endAfter sends everything, and a larger one is clamped to the content size. The begin
// event still announces the full size.
DownloadSender::DownloadSender(DeviceSession& session, int handle, QByteArray content, int endAfter)
    : SessionTask(session, handle, "download"), m_content(std::move(content)),
      m_nEnd(endAfter < 0 ? m_content.size() : std::min(endAfter, m_content.size()))
{
    Json::Value begin;
    begin["event"] = "begin";
    begin["total"] = m_content.size();
    m_session.sendEvent(m_nHandle, begin);
    // Each time the session drains, sending resumes where it stopped.
    connect(&m_session, &DeviceSession::drained, this, &DownloadSender::sendMore);
    QTimer::singleShot(0, this, &DownloadSender::sendMore);
}

void DownloadSender::sendMore()
{
    if (m_nSent > m_nEnd)
        return; // ended already
    // With a low backlog, 200000 bytes go out as three 65536-byte chunks and one of 3392.
    while (m_nSent < m_nEnd && m_session.backlog() < kDownloadBacklogLimit) {
        const int size = std::min(kDownloadChunk, m_nEnd - m_nSent);
        m_session.sendData(m_nHandle, m_content.mid(m_nSent, size));
        m_nSent += size;
    }
    if (m_nSent < m_nEnd)
        return;
    Json::Value end;
    end["event"] = "end";
    end["total"] = m_content.size();
    m_session.sendEvent(m_nHandle, end);
    // One past the end marks the download ended, so later drained signals do nothing and the end
    // event goes out only once. status clamps the count back to m_nEnd.
    m_nSent = m_nEnd + 1;
}

Json::Value DownloadSender::status() const
{
    Json::Value status = SessionTask::status();
    status["sent"] = std::min(m_nSent, m_nEnd);
    status["total"] = m_content.size();
    return status;
}

UpgradeTask::UpgradeTask(DeviceSession& session, int handle, QString name, int size, bool online)
    : SessionTask(session, handle, "upgrade"), m_strName(std::move(name)), m_nSize(size),
      m_bOnline(online)
{
    m_timer.setSingleShot(true);
    if (m_bOnline) {
        connect(&m_timer, &QTimer::timeout, this, &UpgradeTask::fetchStep);
        // An online upgrade takes no data; a timer steps its progress every 50 ms.
        m_timer.start(kOnlineStepMs);
    }
}

void UpgradeTask::report(int state, int done)
{
    m_nState = state;
    Json::Value event;
    event["event"] = "upgrade";
    event["state"] = state;
    event["total"] = m_nSize;
    event["done"] = done;
    m_session.sendEvent(m_nHandle, event);
}

void UpgradeTask::onData(const QByteArray& data)
{
    // Bytes count only in the sending state, so data arriving after the upgrade reaches writing or
    // a result is ignored.
    if (m_bOnline || m_nState != OSTREL_UPGRADE_SENDING)
        return;
    m_nReceived += data.size();
    // More than the announced size fails at once. Exactly the size moves to writing and succeeds
    // 200 ms later.
    if (m_nReceived > m_nSize) {
        finish(false);
    } else if (m_nReceived == m_nSize) {
        report(OSTREL_UPGRADE_WRITING, m_nReceived);
        QTimer::singleShot(kUpgradeWriteMs, this, [this] { finish(true); });
    }
}

void UpgradeTask::fetchStep()
{
    // Progress moves in steps of a tenth of the size, at least 1 byte each: size 1000 takes 10
    // steps of 100, and size 5 takes 5 steps of 1.
    m_nReceived = std::min(m_nSize, m_nReceived + std::max(1, m_nSize / kOnlineSteps));
    report(OSTREL_UPGRADE_SENDING, m_nReceived);
    if (m_nReceived < m_nSize) {
        m_timer.start(kOnlineStepMs);
        return;
    }
    report(OSTREL_UPGRADE_WRITING, m_nReceived);
    QTimer::singleShot(kUpgradeWriteMs, this, [this] { finish(true); });
}

void UpgradeTask::finish(bool ok)
{
    report(ok ? OSTREL_UPGRADE_DONE : OSTREL_UPGRADE_FAILED, m_nReceived);
    m_session.device().noteUpgrade(status());
}

Json::Value UpgradeTask::status() const
{
    Json::Value status = SessionTask::status();
    status["name"] = m_strName.toStdString();
    status["online"] = m_bOnline;
    status["size"] = m_nSize;
    status["received"] = m_nReceived;
    status["state"] = m_nState;
    return status;
}

FileReceiver::FileReceiver(DeviceSession& session, int handle, Json::Value announcement, int size,
                           int refusal)
    : SessionTask(session, handle, "file"), m_announcement(std::move(announcement)), m_nSize(size),
      m_nRefusal(refusal)
{
    // A zero-byte file never gets data, so an empty call completes it on the next event-loop turn.
    if (m_nSize == 0)
        QTimer::singleShot(0, this, [this] { onData(QByteArray()); });
}

void FileReceiver::onData(const QByteArray& data)
{
    if (m_bDone)
        return;
    m_content.append(data);
    // Waits until at least the expected size is in. A chunk that overshoots leaves more than
    // m_nSize bytes and is refused as a mismatch below.
    if (m_content.size() < m_nSize)
        return;
    m_bDone = true;
    Json::Value event;
    event["event"] = "file";
    // A missing FileSize reads as -1 and so never matches.
    const int announced = OstrelWire::intOf(m_announcement, "FileSize", -1);
    if (m_content.size() != m_nSize || announced != m_nSize) {
        event["result"] = OSTREL_TRANSFER_REFUSED;
        event["value"] = kTransferMismatch;
    } else if (m_nRefusal != 0) {
        // The device's refusal applies only to a file that arrived exactly as announced; only
        // accepted files reach the device data.
        event["result"] = OSTREL_TRANSFER_REFUSED;
        event["value"] = m_nRefusal;
    } else {
        event["result"] = OSTREL_TRANSFER_DONE;
        ReceivedFile file;
        file.name = QString::fromStdString(OstrelWire::textOf(m_announcement, "FileName"));
        file.purpose = OstrelWire::intOf(m_announcement, "FilePurpose");
        file.size = m_content.size();
        file.checksum = checksumOf(m_content);
        file.announcement = m_announcement;
        m_session.device().data().addFile(file);
    }
    m_session.sendEvent(m_nHandle, event);
}

Json::Value FileReceiver::status() const
{
    Json::Value status = SessionTask::status();
    status["received"] = m_content.size();
    status["size"] = m_nSize;
    status["done"] = m_bDone;
    return status;
}

TalkEcho::TalkEcho(DeviceSession& session, int handle, int channel)
    : SessionTask(session, handle, "talk"), m_nChannel(channel)
{
}

void TalkEcho::onData(const QByteArray& data)
{
    DeviceMedia::BlockInfo info;
    const auto* bytes = reinterpret_cast<const uint8_t*>(data.constData());
    // Only a buffer holding exactly one whole audio block is echoed; anything else is counted as
    // rejected.
    if (DeviceMedia::parseHeader(bytes, size_t(data.size()), info) !=
            DeviceMedia::ParseResult::Ok ||
        info.kind != DeviceMedia::BlockKind::Audio || info.blockSize() != size_t(data.size())) {
        ++m_nRejected;
        return;
    }
    ++m_nBlocks;
    m_nBytes += data.size();
    // The block goes back unchanged on the same handle.
    m_session.sendData(m_nHandle, data);
}

Json::Value TalkEcho::status() const
{
    Json::Value status = SessionTask::status();
    status["channel"] = m_nChannel;
    status["blocks"] = m_nBlocks;
    status["bytes"] = m_nBytes;
    status["rejected"] = m_nRejected;
    return status;
}
