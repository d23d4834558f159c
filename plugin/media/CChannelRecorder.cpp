#include "CChannelRecorder.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include "CDataCenter.h"
#include "DeviceMediaBlock.h"
#include "LightWeightLog.h"
#include "LocalInfo.h"
#include "Ostrel.h"
#include "RecordNames.h"
#include "SegmentConverter.h"

namespace {

constexpr qint64 kFileBytes = 10485760; // an MP4 file holds about 10 MiB
constexpr auto kIdlePoll = std::chrono::milliseconds(100);
// How long a channel that goes away still lets conversions run, and how long a new recording
// waits for the last one to be finished.
constexpr auto kGrace = std::chrono::milliseconds(3000);
constexpr qint64 kCopyBlock = 65536;

const char* const kStartLog = "CDecodeChannel::StartRecord";
const char* const kInputLog = "CDecodeChannel::InputData";
const char* const kConvertLog = "CDecodeChannel::ConvertFile";

const QString kH264 = QStringLiteral(".h264");
const QString kH265 = QStringLiteral(".h265");
// Raw files carry this before ".h264", so that no segment or conversion target ever takes
// their name.
const QString kRawMark = QStringLiteral(".raw");

QString timeNow()
{
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_hhmmss"));
}

// An empty file left by a recording that got nothing goes; anything else stays.
void removeIfEmpty(const QString& name)
{
    if (QFileInfo(name).size() == 0)
        QFile::remove(name);
}

// Payload of a video block whose header matches its frame record; null when it does not.
const unsigned char* videoPayload(const unsigned char* pData, int nLength, bool bKey,
                                  DeviceMedia::BlockInfo& info)
{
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
    m_thread = std::thread(&CChannelRecorder::ConvertFile, this);
}

CChannelRecorder::~CChannelRecorder()
{
    Stop();
    {
        std::lock_guard<std::mutex> queue(m_queueMutex);
        m_quitRequested = std::chrono::steady_clock::now();
        m_bQuit = true;
    }
    m_queueChanged.notify_one();
    m_thread.join();
}

int CChannelRecorder::Start(const QString& fileName)
{
    // A stop and a start at once, as a restart is, finds the last raw recording being finished.
    {
        std::unique_lock<std::mutex> file(m_fileMutex);
        m_rawFinished.wait_for(file, kGrace, [this] { return !m_bRawActive || m_bRecording; });
    }
    std::lock_guard<std::mutex> record(m_recordMutex);
    std::lock_guard<std::mutex> file(m_fileMutex);
    // The last raw recording must be finished first: its files and names are still in use.
    if (m_bRecording || m_bRawActive)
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
    const bool writer = QFileInfo(fileName).fileName().contains(kH265);
    const int started = writer ? StartWriter(mp4Name) : StartRaw(mp4Name);
    if (started) {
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
    m_strTempFolder = QStringLiteral("%1/Temp%2")
                          .arg(LocalSettings::applicationFolder(),
                               QString::number(CDataCenter::getInstance()->sessionId()));
    if (!OpenRawFiles(RecordNames::unusedName(mp4Name)))
        return 0;
    m_mode = Mode::Raw;
    m_bRawActive = true;
    return 1;
}

int CChannelRecorder::Stop()
{
    std::lock_guard<std::mutex> record(m_recordMutex);
    if (!m_bRecording)
        return 0;
    m_pWriter.reset(); // finishes its file
    {
        std::lock_guard<std::mutex> queue(m_queueMutex);
        if (m_segmentFile.isOpen()) {
            m_segmentFile.close();
            m_segments.push_back(m_segmentFile.fileName());
        }
        // Cleared with the last segment queued, so the thread never finishes the raw file
        // before that segment is in it.
        m_bRecording = false;
    }
    m_queueChanged.notify_one();
    m_nKeyFrames = 0;
    return 1;
}

void CChannelRecorder::InputFrame(const unsigned char* pData, int nLength,
                                  const OSTREL_FRAME_INFO& frame)
{
    const bool key = frame.nFrameType == OSTREL_FRAME_KEY;
    if ((!key && frame.nFrameType != OSTREL_FRAME_OTHER) || !m_bRecording)
        return;
    DeviceMedia::BlockInfo info;
    const unsigned char* payload = videoPayload(pData, nLength, key, info);
    if (!payload)
        return;
    std::lock_guard<std::mutex> record(m_recordMutex);
    if (!m_bRecording)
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
    m_nByteCount += nLength;
    // A new file at a key frame once this one is full, or when the codec changes: one track
    // holds one codec.
    const bool codecChanged = m_nWriterCodec != 0 && frame.nEncodeType != m_nWriterCodec;
    if (key && (m_nByteCount > kFileBytes || codecChanged)) {
        m_pWriter.reset();
        m_strWriterName = RecordNames::unusedName(
            RecordNames::withNewTime(m_strWriterName, QDateTime::currentDateTime()));
        m_nByteCount = 0;
        m_pWriter = std::make_unique<CMp4Writer>(m_strWriterName);
    }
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
}

void CChannelRecorder::WriteToSegment(const unsigned char* pPayload, int nLength, int nCodec,
                                      bool bKey)
{
    if (bKey) {
        ++m_nKeyFrames;
        // The first segment holds one key-frame interval, the later ones two; a codec change
        // starts a new one at once, since a segment is converted as a whole.
        if (m_segmentFile.isOpen() && (m_nKeyFrames >= 2 || nCodec != m_nSegmentCodec)) {
            QueueSegment();
            m_nKeyFrames = 0;
        }
        if (!m_segmentFile.isOpen())
            OpenSegment(nCodec);
    }
    if (m_segmentFile.isOpen())
        m_segmentFile.write(reinterpret_cast<const char*>(pPayload), nLength);
}

void CChannelRecorder::OpenSegment(int nCodec)
{
    const QString extension = nCodec == DeviceMedia::CODEC_H264   ? kH264
                              : nCodec == DeviceMedia::CODEC_H265 ? kH265
                                                                  : QString();
    if (extension.isEmpty()) {
        printPluginLog(
            QStringLiteral("port %1: key frame of codec %2 not recorded").arg(m_nPort).arg(nCodec),
            kInputLog, LOG_WARNING);
        return;
    }
    // Segments begun within one second are told apart by a number.
    const QString time = timeNow();
    m_nSegmentsInSecond = time == m_strSegmentTime ? m_nSegmentsInSecond + 1 : 1;
    m_strSegmentTime = time;
    QString name =
        QStringLiteral("%1/%2_%3").arg(m_strTempFolder, QString::number(m_nPort + 1), time);
    if (m_nSegmentsInSecond > 1)
        name += QStringLiteral("_%1").arg(m_nSegmentsInSecond);
    QDir().mkpath(m_strTempFolder);
    m_segmentFile.setFileName(name + extension);
    if (!m_segmentFile.open(QIODevice::WriteOnly | QIODevice::Truncate))
        printPluginLog(QStringLiteral("cannot open %1").arg(m_segmentFile.fileName()), kInputLog,
                       LOG_ERROR);
    m_nSegmentCodec = nCodec;
}

void CChannelRecorder::QueueSegment()
{
    {
        std::lock_guard<std::mutex> queue(m_queueMutex);
        m_segmentFile.close();
        m_segments.push_back(m_segmentFile.fileName());
    }
    m_queueChanged.notify_one();
}

void CChannelRecorder::ConvertFile()
{
    std::unique_lock<std::mutex> queue(m_queueMutex);
    for (;;) {
        if (!m_segments.empty()) {
            const QString segment = m_segments.front();
            m_segments.pop_front();
            queue.unlock();
            AppendSegment(segment);
            queue.lock();
            continue;
        }
        if (!m_bRecording) {
            queue.unlock();
            FinishRawRecording();
            queue.lock();
            if (m_bQuit && m_segments.empty())
                return;
        }
        m_queueChanged.wait_for(queue, kIdlePoll);
    }
}

bool CChannelRecorder::ConversionCancelled() const
{
    return m_bQuit && std::chrono::steady_clock::now() - m_quitRequested > kGrace;
}

void CChannelRecorder::AppendSegment(const QString& segment)
{
    QString h264 = segment;
    if (segment.endsWith(kH265)) {
        h264 = segment.left(segment.size() - kH265.size()) + kH264;
        const bool converted =
            !ConversionCancelled() &&
            convertSegmentToH264(segment, h264, LocalSettings::applicationFolder(),
                                 [this] { return ConversionCancelled(); });
        std::lock_guard<std::mutex> file(m_fileMutex);
        if (!converted) {
            KeepBesideRecording(segment, QFileInfo(segment).fileName());
            return;
        }
        QFile::remove(segment);
        AppendToRaw(h264);
        return;
    }
    std::lock_guard<std::mutex> file(m_fileMutex);
    AppendToRaw(h264);
}

void CChannelRecorder::AppendToRaw(const QString& segmentFile)
{
    QFile input(segmentFile);
    if (!input.open(QIODevice::ReadOnly)) {
        printPluginLog(QStringLiteral("cannot read %1").arg(segmentFile), kConvertLog, LOG_WARNING);
        return;
    }
    // After a size rotation the next raw file is opened when there is something to put in it,
    // also when the recording has stopped meanwhile.
    if (!m_rawFile.isOpen() && !OpenRawFiles(RecordNames::unusedName(RecordNames::withNewTime(
                                   m_strMp4Name, QDateTime::currentDateTime())))) {
        input.close();
        KeepBesideRecording(segmentFile, QFileInfo(segmentFile).fileName());
        return;
    }
    bool copied = true;
    while (copied && !input.atEnd()) {
        const QByteArray block = input.read(kCopyBlock);
        copied = !block.isEmpty() && m_rawFile.write(block) == block.size();
    }
    input.close();
    if (copied) {
        QFile::remove(segmentFile);
    } else {
        printPluginLog(QStringLiteral("cannot append %1 to %2").arg(segmentFile, m_strRawName),
                       kConvertLog, LOG_ERROR);
        KeepBesideRecording(segmentFile, QFileInfo(segmentFile).fileName());
    }
    if (m_rawFile.pos() >= kFileBytes)
        RemuxRaw();
}

bool CChannelRecorder::OpenRawFiles(const QString& mp4Name)
{
    m_strMp4Name = mp4Name;
    m_strRawName =
        QStringLiteral("%1/%2%3%4")
            .arg(m_strTempFolder, QFileInfo(mp4Name).completeBaseName(), kRawMark, kH264);
    m_placeholder.setFileName(m_strMp4Name);
    m_rawFile.setFileName(m_strRawName);
    if (QDir().mkpath(m_strTempFolder) &&
        m_placeholder.open(QIODevice::WriteOnly | QIODevice::Append) &&
        m_rawFile.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return true;
    printPluginLog(QStringLiteral("cannot open %1 and %2").arg(m_strRawName, m_strMp4Name),
                   kStartLog, LOG_ERROR);
    if (m_placeholder.isOpen()) {
        m_placeholder.close();
        removeIfEmpty(m_strMp4Name);
    }
    return false;
}

// Turns the raw file into its MP4 file. A raw file that cannot be remuxed is kept beside the
// recording rather than lost.
void CChannelRecorder::RemuxRaw()
{
    if (!m_rawFile.isOpen())
        return;
    const qint64 size = m_rawFile.size();
    m_rawFile.close();
    m_placeholder.close();
    if (size == 0) {
        QFile::remove(m_strRawName);
        removeIfEmpty(m_strMp4Name);
        return;
    }
    const int res = CMp4Writer::Remux(m_strRawName, m_strMp4Name);
    if (res < 0) {
        printPluginLog(QStringLiteral("remux of %1 failed: %2").arg(m_strRawName).arg(res),
                       kConvertLog, LOG_ERROR);
        removeIfEmpty(m_strMp4Name);
        KeepBesideRecording(m_strRawName, QFileInfo(m_strMp4Name).completeBaseName() + kH264);
        return;
    }
    QFile::remove(m_strRawName);
}

void CChannelRecorder::FinishRawRecording()
{
    std::lock_guard<std::mutex> file(m_fileMutex);
    if (!m_bRawActive)
        return;
    {
        std::lock_guard<std::mutex> queue(m_queueMutex);
        if (m_bRecording || !m_segments.empty())
            return;
    }
    RemuxRaw();
    m_bRawActive = false;
    m_rawFinished.notify_all();
    // The folder is shared by the channels of the session: it goes only once it is empty.
    QDir().rmdir(m_strTempFolder);
    printPluginLog(QStringLiteral("Path=%1").arg(m_strTempFolder), kConvertLog);
}

void CChannelRecorder::KeepBesideRecording(const QString& file, const QString& keptName)
{
    const QString kept = RecordNames::unusedName(QFileInfo(m_strMp4Name).absolutePath() +
                                                 QLatin1Char('/') + keptName);
    if (QFile::rename(file, kept))
        printPluginLog(QStringLiteral("kept %1 as %2").arg(file, kept), kConvertLog, LOG_WARNING);
    else
        printPluginLog(QStringLiteral("cannot keep %1").arg(file), kConvertLog, LOG_ERROR);
}
