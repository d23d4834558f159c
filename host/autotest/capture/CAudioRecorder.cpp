/*
 * Records the default input device for a later WAV file: a start opens the raw temporary file and
 * a QAudioInput that writes samples into it, and the stop ends the input, checks the samples
 * reached disk, then has writeWavFile put a header before them in the target. m_bRecording,
 * m_fileTemp and m_pInput are shared between start and stop; the destructor stops a recording left
 * running.
 */
#include "CAudioRecorder.h"

#include <QAudioDeviceInfo>
#include <QAudioInput>
#include <QtDebug>

#include "WavFormat.h"
#include "common/SaveWhole.h"
#include "common/WriteTarget.h"

namespace {

// 8000 samples a second, one 16-bit channel: 16000 raw bytes per second of recording.
constexpr int kSampleRate = 8000;
constexpr int kChannels = 1;
constexpr int kBitsPerSample = 16;
constexpr int kSamplesPerBlock = 16 * 1024;

} // namespace

CAudioRecorder::CAudioRecorder(const QString& strTempPath, QObject* parent)
    : QObject(parent), m_strTempPath(strTempPath)
{
    qDebug() << "AudioDevice supportedCodecs : "
             << QAudioDeviceInfo::defaultOutputDevice().supportedCodecs();
}

CAudioRecorder::~CAudioRecorder()
{
    stopAudioRecord();
}

bool CAudioRecorder::startAudioRecord(const QString& strTarget)
{
    // The stop runs before m_strTargetPath changes, so the old recording's WAV goes to its own
    // target.
    if (m_bRecording)
        stopAudioRecord();
    m_strTargetPath = strTarget;
    const QAudioDeviceInfo device = QAudioDeviceInfo::defaultInputDevice();
    if (device.isNull())
        return false;

    m_fileTemp.setFileName(m_strTempPath);
    if (!m_fileTemp.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;

    QAudioFormat format = requestedFormat();
    if (!device.isFormatSupported(format)) {
        qDebug() << "Default format not supported, trying to use the nearest.";
        format = device.nearestFormat(format);
    }

    m_pInput = new QAudioInput(device, format, this);
    m_pInput->start(&m_fileTemp);
    if (m_pInput->error() != QAudio::NoError) {
        // A device that is listed but cannot be opened records nothing: say so now.
        discardInput();
        return false;
    }
    m_format = m_pInput->format();
    m_bRecording = true;
    return true;
}

bool CAudioRecorder::stopAudioRecord()
{
    if (!m_bRecording)
        return false;
    m_bRecording = false;
    // The input stops before the file closes, so no sample arrives after the close.
    m_pInput->stop();
    // Samples that did not reach the disk would leave a WAV with a hole: none then.
    const bool bSamplesWritten = closeWhole(m_fileTemp) && !m_fileTemp.lostSamples();
    delete m_pInput;
    m_pInput = nullptr;
    if (!bSamplesWritten) {
        m_fileTemp.remove();
        return false;
    }
    // An empty raw file gives 0 and so false: nothing recorded counts as failed.
    return writeWavFile(m_strTempPath, m_strTargetPath, m_format) > 0;
}

void CAudioRecorder::discardInput()
{
    m_pInput->stop();
    delete m_pInput;
    m_pInput = nullptr;
    m_fileTemp.close();
    m_fileTemp.remove();
}

QAudioFormat CAudioRecorder::requestedFormat()
{
    QAudioFormat format;
    format.setSampleRate(kSampleRate);
    format.setChannelCount(kChannels);
    format.setSampleSize(kBitsPerSample);
    format.setCodec(QStringLiteral("audio/pcm"));
    format.setByteOrder(QAudioFormat::LittleEndian);
    format.setSampleType(QAudioFormat::SignedInt);
    return format;
}

qint64 CAudioRecorder::writeWavFile(const QString& strRaw, const QString& strWav,
                                    const QAudioFormat& format)
{
    QFile raw(strRaw);
    if (!raw.open(QIODevice::ReadOnly))
        return -1;
    QFile wav(strWav);
    if (!openWriteTarget(wav, QIODevice::WriteOnly | QIODevice::Truncate))
        return -2;
    const WavFormat wavFormat(format);
    const qint64 dataLength = raw.size();
    bool bWritten = wav.write(wavFormat.header(quint32(dataLength))) == WavFormat::kHeaderSize;
    // Whole samples per block, so that each block starts at a sample.
    const qint64 blockSize = qMax(1, wavFormat.bytesPerSample()) * kSamplesPerBlock;
    while (bWritten && !raw.atEnd()) {
        QByteArray block = raw.read(blockSize);
        wavFormat.toWavSamples(block);
        // An empty read before the end counts as failure, so the loop cannot spin for ever.
        bWritten = !block.isEmpty() && wav.write(block) == block.size();
    }
    bWritten = closeWhole(wav) && bWritten;
    raw.close();
    if (!bWritten) {
        wav.remove(); // a WAV cut short is no recording
        return -2;
    }
    // The raw samples are deleted only once the WAV is whole.
    raw.remove();
    return dataLength;
}
