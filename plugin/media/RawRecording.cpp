#include "RawRecording.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include "CMp4Writer.h"
#include "LocalInfo.h"
#include "RecordNames.h"
#include "SegmentConverter.h"
#include "plugin/base/LightWeightLog.h"

namespace {

constexpr qint64 kFileBytes = 10485760; // an MP4 file holds about 10 MiB
constexpr qint64 kCopyBlock = 65536;

const char* const kStartLog = "CDecodeChannel::StartRecord";
const char* const kConvertLog = "CDecodeChannel::ConvertFile";

const QString kH264 = QStringLiteral(".h264");
const QString kH265 = QStringLiteral(".h265");
// Raw files carry this before ".h264", so that no segment or conversion target ever takes
// their name.
const QString kRawMark = QStringLiteral(".raw");

// An empty file left by a recording that got nothing goes; anything else stays.
void removeIfEmpty(const QString& name)
{
    if (QFileInfo(name).size() == 0)
        QFile::remove(name);
}

} // namespace

RawRecording::RawRecording(const QString& tempFolder) : m_strTempFolder(tempFolder) {}

void RawRecording::appendSegment(const QString& segment, const std::function<bool()>& cancelled)
{
    if (!segment.endsWith(kH265)) {
        appendToRaw(segment);
        return;
    }
    const QString h264 = segment.left(segment.size() - kH265.size()) + kH264;
    const bool converted =
        !cancelled() &&
        convertSegmentToH264(segment, h264, LocalSettings::applicationFolder(), cancelled);
    if (!converted) {
        keepBesideRecording(segment, QFileInfo(segment).fileName());
        return;
    }
    QFile::remove(segment);
    appendToRaw(h264);
}

void RawRecording::appendToRaw(const QString& segmentFile)
{
    QFile input(segmentFile);
    if (!input.open(QIODevice::ReadOnly)) {
        printPluginLog(QStringLiteral("cannot read %1").arg(segmentFile), kConvertLog, LOG_WARNING);
        return;
    }
    // After a size rotation the next raw file is opened when there is something to put in it,
    // also when the recording has stopped meanwhile.
    if (!m_rawFile.isOpen() && !open(RecordNames::unusedName(RecordNames::withNewTime(
                                   m_strMp4Name, QDateTime::currentDateTime())))) {
        input.close();
        keepBesideRecording(segmentFile, QFileInfo(segmentFile).fileName());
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
        keepBesideRecording(segmentFile, QFileInfo(segmentFile).fileName());
    }
    if (m_rawFile.pos() >= kFileBytes)
        remuxRaw();
}

bool RawRecording::open(const QString& mp4Name)
{
    m_strMp4Name = mp4Name;
    // Two record folders may hold files of one name; their raw files meet in one folder.
    m_strRawName = RecordNames::unusedName(
        QStringLiteral("%1/%2%3%4")
            .arg(m_strTempFolder, QFileInfo(mp4Name).completeBaseName(), kRawMark, kH264));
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
void RawRecording::remuxRaw()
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
        keepBesideRecording(m_strRawName, QFileInfo(m_strMp4Name).completeBaseName() + kH264);
        return;
    }
    QFile::remove(m_strRawName);
}

void RawRecording::finish()
{
    remuxRaw();
    // The folder is shared by the channels of the session: it goes only once it is empty.
    QDir().rmdir(m_strTempFolder);
    printPluginLog(QStringLiteral("Path=%1").arg(m_strTempFolder), kConvertLog);
}

void RawRecording::keepBesideRecording(const QString& file, const QString& keptName)
{
    const QString kept = RecordNames::unusedName(QFileInfo(m_strMp4Name).absolutePath() +
                                                 QLatin1Char('/') + keptName);
    if (QFile::rename(file, kept))
        printPluginLog(QStringLiteral("kept %1 as %2").arg(file, kept), kConvertLog, LOG_WARNING);
    else
        printPluginLog(QStringLiteral("cannot keep %1").arg(file), kConvertLog, LOG_ERROR);
}
