/*
 * Turns a Qt audio input format into the fields of a 44-byte WAV header and the per-sample fixes
 * WAV needs. The constructor decides once whether samples need their sign bit flipped or their
 * bytes reversed. header() writes the little-endian RIFF header for a given data length.
 * toWavSamples() applies those decisions to each captured block that follows the header.
 */
#include "WavFormat.h"

#include <algorithm>

#include <QAudioFormat>
#include <QDataStream>

namespace {

constexpr quint16 kIntegerPcm = 1;
constexpr quint16 kIeeeFloat = 3;

} // namespace

WavFormat::WavFormat(const QAudioFormat& format)
    : m_nChannels(quint16(format.channelCount())), m_nSampleRate(quint32(format.sampleRate())),
      m_nBitsPerSample(quint16(format.sampleSize()))
{
    // Float samples only get the float tag; m_bFlipSign stays false for them.
    if (format.sampleType() == QAudioFormat::Float) {
        m_nFormatTag = kIeeeFloat;
    } else {
        // WAV's 8-bit samples are unsigned, all wider ones signed.
        const bool wavSigned = m_nBitsPerSample > 8;
        const bool inputSigned = format.sampleType() != QAudioFormat::UnSignedInt;
        // Example: 16-bit UnSignedInt input gives wavSigned true and inputSigned false, so every
        // sample's top bit is flipped.
        m_bFlipSign = wavSigned != inputSigned;
    }
    m_bSwapBytes = format.byteOrder() == QAudioFormat::BigEndian && m_nBitsPerSample > 8;
}

QByteArray WavFormat::header(quint32 dataLength) const
{
    // Bytes per frame; for example, 2 channels of 16 bits give 4.
    const quint16 blockAlign = quint16(m_nChannels * m_nBitsPerSample / 8);
    QByteArray header;
    QDataStream out(&header, QIODevice::WriteOnly);
    out.setByteOrder(QDataStream::LittleEndian);
    out.writeRawData("RIFF", 4);
    // The RIFF size counts everything after its own 8 bytes: the 36 remaining header bytes plus
    // the data.
    out << quint32(dataLength + 36);
    out.writeRawData("WAVEfmt ", 8);
    out << quint32(16) << m_nFormatTag << m_nChannels << m_nSampleRate
        << quint32(m_nSampleRate * blockAlign) << blockAlign << m_nBitsPerSample;
    out.writeRawData("data", 4);
    out << quint32(dataLength);
    return header;
}

void WavFormat::toWavSamples(QByteArray& block) const
{
    const int size = bytesPerSample();
    if (size < 1 || (!m_bFlipSign && !m_bSwapBytes))
        return;
    char* data = block.data();
    // A trailing partial sample is left as it is.
    for (int i = 0; i + size <= block.size(); i += size) {
        char* sample = data + i;
        if (m_bSwapBytes)
            std::reverse(sample, sample + size);
        if (m_bFlipSign)
            sample[size - 1] = char(sample[size - 1] ^ 0x80); // the sign is in the last byte
    }
}
