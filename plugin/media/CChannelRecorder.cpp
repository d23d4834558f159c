/*
 * Records one channel's video in one of two modes, chosen by the file name. A name containing
 * ".h265" sends payloads to a CMp4Writer that rolls over to new files. Any other name writes
 * key-frame-bounded raw segments to a temp folder, which a worker thread appends to a
 * RawRecording, with a finish job queued at the end. m_recordMutex serialises Start, Stop and
 * frame input, while m_queueMutex guards the job queue, m_bQuit and writes of m_bRecording. The
 * worker thread lives from construction to destruction and runs every queued job before it exits.
 * Segment conversions are cancelled once the grace after destruction has passed.
 */
#include "CChannelRecorder.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include "LocalInfo.h"
#include "RawRecording.h"
#include "RecordNames.h"
#include "platform/mediaformat/DeviceMediaBlock.h"
#include "platform/ostrel/Ostrel.h"
#include "plugin/base/CDataCenter.h"
#include "plugin/base/LightWeightLog.h"

namespace {

// In writer mode, the first key frame after this many bytes starts a new file.
constexpr qint64 kFileBytes = 10485760; // an MP4 file holds about 10 MiB
// How long a channel that goes away still lets conversions run.
std::atomic<std::chrono::milliseconds::rep> g_goneGraceMs{3000};

const char* const kStartLog = "CDecodeChannel::StartRecord";
const char* const kInputLog = "CDecodeChannel::InputData";

const QString kH264 = QStringLiteral(".h264");
const QString kH265 = QStringLiteral(".h265");

QString timeNow()
{
    // Second resolution; used both for segment names and to detect segments begun in the same
    // second.
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_hhmmss"));
}

// Payload of a video block whose header matches its frame record; null when it does not.
const unsigned char* videoPayload(const unsigned char* pData, int nLength, bool bKey,
                                  DeviceMedia::BlockInfo& info)
{
    // Rejects null data, a non-positive length or a header that fails to parse. Also rejects a
    // block kind that disagrees with the key flag, a block longer than nLength, and an empty
    // payload.
    if (!pData || nLength <= 0 ||
        DeviceMedia::parseHeader(pData, size_t(nLength), info) != DeviceMedia::ParseResult::Ok)
        return nullptr;
    const auto kind = bKey ? DeviceMedia::BlockKind::KeyFrame : DeviceMedia::BlockKind::OtherFrame;
    if (info.kind != kind || info.blockSize() > size_t(nLength) || info.payloadSize == 0)
        return nullptr;
    return pData + info.headerSize;
}

} // namespace

CChannelRecorder::CChannelRecorder(int nPort) : m_nPort(nPort)
{
    // The worker waits on the queue until the destructor sets m_bQuit.
    m_thread = std::thread(&CChannelRecorder::ConvertFile, this);
}

CChannelRecorder::~CChannelRecorder()
{
    // Stops first so the last segment and the finish job are queued before quitting.
    Stop();
    {
        std::lock_guard<std::mutex> queue(m_queueMutex);
        // The quit time is recorded under the lock, and the grace in ConversionCancelled counts
        // from it.
        m_quitRequested = std::chrono::steady_clock::now();
        m_bQuit = true;
    }
    m_queueChanged.notify_one();
    // Waits for every queued job; segment conversions may be cut short once the grace has passed.
    m_thread.join();
}

int CChannelRecorder::Start(const QString& fileName)
{
    std::lock_guard<std::mutex> record(m_recordMutex);
    // A Start while recording returns 0 and changes nothing.
    if (m_bRecording)
        return 0;
    const QString mp4Name = RecordNames::mp4NameFor(fileName);
    if (mp4Name.isEmpty())
        return 0;
    if (!QDir().mkpath(QFileInfo(fileName).absolutePath())) {
        printPluginLog(QStringLiteral("cannot make the folder of %1").arg(fileName), kStartLog,
                       LOG_ERROR);
        return 0;
    }
    m_nKeyFrames = 0;
    m_streamRecords.reset();
    m_bWriteFailed = false;
    // Only the given file name decides the mode; the MP4 name is derived from it separately.
    const bool writer = QFileInfo(fileName).fileName().contains(kH265);
    const int started = writer ? StartWriter(mp4Name) : StartRaw(mp4Name);
    if (started) {
        // Written under the queue lock, the same as in EndRecording.
        std::lock_guard<std::mutex> queue(m_queueMutex);
        m_bRecording = true;
    }
    return started;
}

int CChannelRecorder::StartWriter(const QString& mp4Name)
{
    m_mode = Mode::Writer;
    m_nByteCount = 0;
    m_nWriterCodec = 0;
    m_strWriterName = RecordNames::unusedName(mp4Name);
    m_pWriter = std::make_unique<CMp4Writer>(m_strWriterName);
    return 1;
}

int CChannelRecorder::StartRaw(const QString& mp4Name)
{
    const QString tempFolder = QStringLiteral("%1/Temp%2")
                                   .arg(LocalSettings::applicationFolder(),
                                        QString::number(CDataCenter::getInstance()->sessionId()));
    auto raw = std::make_shared<RawRecording>(tempFolder);
    // The MP4 names of recordings still being finished are taken: their placeholders exist.
    if (!raw->open(RecordNames::unusedName(mp4Name)))
        return 0;
    m_mode = Mode::Raw;
    m_pRaw = std::move(raw);
    return 1;
}

int CChannelRecorder::Stop()
{
    std::lock_guard<std::mutex> record(m_recordMutex);
    if (!m_bRecording)
        return 0;
    EndRecording();
    m_streamRecords.reset();
    // Returns 0 when any write failed during the recording, even though the recording has ended.
    return m_bWriteFailed ? 0 : 1;
}

void CChannelRecorder::EndRecording()
{
    if (m_pWriter) {
        // Closing comes before checking WriteFailed, so a failure while finishing also counts.
        m_pWriter->Close(); // finishes its file
        m_bWriteFailed = m_bWriteFailed || m_pWriter->WriteFailed();
        m_pWriter.reset();
    }
    // The queue is first in, first out, so the last segment is converted before the finish job
    // runs.
    if (m_segmentFile.isOpen())
        QueueSegment();
    if (m_pRaw)
        Queue(Job{std::move(m_pRaw), QString()});
    {
        std::lock_guard<std::mutex> queue(m_queueMutex);
        m_bRecording = false;
    }
    m_nKeyFrames = 0;
}

// A write the disk refused ends the recording with what was written whole; its stop fails.
void CChannelRecorder::EndCutShort()
{
    printPluginLog(QStringLiteral("port %1: the disk refused the recording, ended").arg(m_nPort),
                   kInputLog, LOG_ERROR);
    // The flag stays set until the next Start resets it, so Stop then returns 0.
    m_bWriteFailed = true;
    EndRecording();
}

void CChannelRecorder::InputFrame(const unsigned char* pData, int nLength,
                                  const OSTREL_FRAME_INFO& frame)
{
    if (!m_bRecording)
        return;
    std::lock_guard<std::mutex> record(m_recordMutex);
    // RecordFrame checks m_bRecording again under the lock.
    RecordFrame(pData, nLength, frame);
}

void CChannelRecorder::InputStream(const unsigned char* pData, int nLength)
{
    if (!m_bRecording || !pData || nLength <= 0)
        return;
    std::lock_guard<std::mutex> record(m_recordMutex);
    if (!m_bRecording)
        return;
    // Splits the byte stream into frames and records each one. The splitter is reset at Start and
    // Stop, so partial data is not carried between recordings.
    m_streamRecords.input(pData, size_t(nLength), [this](const OSTREL_FRAME_INFO& frame) {
        RecordFrame(frame.pData, frame.nLength, frame);
    });
}

void CChannelRecorder::RecordFrame(const unsigned char* pData, int nLength,
                                   const OSTREL_FRAME_INFO& frame)
{
    const bool key = frame.nFrameType == OSTREL_FRAME_KEY;
    // Drops every frame kind except key and other frames. Rechecks recording because EndCutShort
    // may have ended it during a stream.
    if ((!key && frame.nFrameType != OSTREL_FRAME_OTHER) || !m_bRecording)
        return;
    DeviceMedia::BlockInfo info;
    const unsigned char* payload = videoPayload(pData, nLength, key, info);
    if (!payload)
        return;
    if (m_mode == Mode::Writer)
        WriteToMp4(payload, int(info.payloadSize), frame);
    else
        WriteToSegment(payload, int(info.payloadSize), info.codec, key);
}

void CChannelRecorder::WriteToMp4(const unsigned char* pPayload, int nLength,
                                  const OSTREL_FRAME_INFO& frame)
{
    const bool key = frame.nFrameType == OSTREL_FRAME_KEY;
    // The frame is counted before the size check. Example: at 10485000 bytes, a 1000-byte key
    // frame makes 10486000 > 10485760 and starts a new file whose count restarts at 0, without
    // that frame.
    m_nByteCount += nLength;
    // A new file at a key frame once this one is full, or when the codec changes: one track
    // holds one codec.
    const bool codecChanged = m_nWriterCodec != 0 && frame.nEncodeType != m_nWriterCodec;
    if (key && (m_nByteCount > kFileBytes || codecChanged)) {
        m_pWriter->Close();
        // A failed close ends the recording, and no new writer is made.
        if (m_pWriter->WriteFailed()) {
            EndCutShort();
            return;
        }
        // The old name gets the current time, then a name not yet taken is picked.
        m_strWriterName = RecordNames::unusedName(
            RecordNames::withNewTime(m_strWriterName, QDateTime::currentDateTime()));
        m_nByteCount = 0;
        m_pWriter = std::make_unique<CMp4Writer>(m_strWriterName);
    }
    // The codec is taken from key frames only, so before the first one (codec 0) no change can be
    // detected.
    if (key)
        m_nWriterCodec = frame.nEncodeType;
    Mp4VideoPacket packet;
    packet.nMediaType = CMp4Writer::MEDIA_VIDEO;
    packet.nNonKey = key ? 0 : 1;
    packet.nCodec = frame.nEncodeType;
    packet.pData = pPayload;
    packet.nLength = nLength;
    packet.nFrameRate = frame.nFrameRate;
    packet.nWidth = frame.nWidth;
    packet.nHeight = frame.nHeight;
    m_pWriter->WritePacket(packet);
    if (m_pWriter->WriteFailed())
        EndCutShort();
}

void CChannelRecorder::WriteToSegment(const unsigned char* pPayload, int nLength, int nCodec,
                                      bool bKey)
{
    if (bKey) {
        // Traced: K1 opens a segment with count 1 and K2 closes it at count 2. The next segment
        // starts at count 0, so it closes at K4.
        ++m_nKeyFrames;
        // The first segment holds one key-frame interval, the later ones two; a codec change
        // starts a new one at once, since a segment is converted as a whole.
        if (m_segmentFile.isOpen() && (m_nKeyFrames >= 2 || nCodec != m_nSegmentCodec)) {
            QueueSegment();
            m_nKeyFrames = 0;
        }
        // For an unsupported codec OpenSegment returns true but leaves no file open, so frames are
        // dropped until a supported key frame arrives.
        if (!m_segmentFile.isOpen() && !OpenSegment(nCodec)) {
            EndCutShort();
            return;
        }
    }
    // Non-key frames that arrive while no segment is open are dropped.
    if (!m_segmentFile.isOpen())
        return;
    if (m_segmentFile.write(reinterpret_cast<const char*>(pPayload), nLength) == nLength) {
        m_nSegmentBytes += nLength;
        return;
    }
    // Part of a frame would not convert: the segment keeps the frames written whole.
    m_segmentFile.resize(m_nSegmentBytes);
    EndCutShort();
}

bool CChannelRecorder::OpenSegment(int nCodec)
{
    // Codecs other than H.264 and H.265 get no extension, so no segment is opened.
    const QString extension = nCodec == DeviceMedia::CODEC_H264   ? kH264
                              : nCodec == DeviceMedia::CODEC_H265 ? kH265
                                                                  : QString();
    if (extension.isEmpty()) {
        printPluginLog(
            QStringLiteral("port %1: key frame of codec %2 not recorded").arg(m_nPort).arg(nCodec),
            kInputLog, LOG_WARNING);
        return true;
    }
    // Segments begun within one second are told apart by a number.
    const QString time = timeNow();
    // Example: three segments in one second are named port_time, port_time_2 and port_time_3, with
    // the port written as m_nPort+1.
    m_nSegmentsInSecond = time == m_strSegmentTime ? m_nSegmentsInSecond + 1 : 1;
    m_strSegmentTime = time;
    // Raw mode only: m_pRaw must be set.
    const QString& folder = m_pRaw->tempFolder();
    QString name = QStringLiteral("%1/%2_%3").arg(folder, QString::number(m_nPort + 1), time);
    if (m_nSegmentsInSecond > 1)
        name += QStringLiteral("_%1").arg(m_nSegmentsInSecond);
    QDir().mkpath(folder);
    m_segmentFile.setFileName(name + extension);
    m_nSegmentCodec = nCodec;
    m_nSegmentBytes = 0;
    // Unbuffered, so that a frame the disk refuses is known at once.
    if (m_segmentFile.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
        return true;
    printPluginLog(QStringLiteral("cannot open %1").arg(m_segmentFile.fileName()), kInputLog,
                   LOG_ERROR);
    return false;
}

void CChannelRecorder::QueueSegment()
{
    m_segmentFile.close();
    // The job shares m_pRaw with the recorder.
    Queue(Job{m_pRaw, m_segmentFile.fileName()});
}

void CChannelRecorder::Queue(Job job)
{
    {
        std::lock_guard<std::mutex> queue(m_queueMutex);
        m_jobs.push_back(std::move(job));
    }
    // Notified after unlocking, so the worker can take the lock at once.
    m_queueChanged.notify_one();
}

void CChannelRecorder::ConvertFile()
{
    std::unique_lock<std::mutex> queue(m_queueMutex);
    for (;;) {
        // The worker returns only when quit is set and the queue is empty, so every job queued
        // before quitting runs.
        m_queueChanged.wait(queue, [this] { return !m_jobs.empty() || m_bQuit; });
        if (m_jobs.empty())
            return;
        const Job job = std::move(m_jobs.front());
        m_jobs.pop_front();
        // Unlocked during conversion so that frame input can queue more jobs meanwhile.
        queue.unlock();
        if (job.segment.isEmpty())
            job.recording->finish();
        else
            job.recording->appendSegment(job.segment, [this] { return ConversionCancelled(); });
        queue.lock();
    }
}

bool CChannelRecorder::ConversionCancelled() const
{
    // False until the destructor sets m_bQuit, then true only once the grace (3000 ms by default)
    // has passed.
    return m_bQuit && std::chrono::steady_clock::now() - m_quitRequested >
                          std::chrono::milliseconds(g_goneGraceMs.load());
}

void CChannelRecorder::setGoneGrace(std::chrono::milliseconds grace)
{
    // The value is global and applies to every recorder.
    g_goneGraceMs = grace.count();
}
