#pragma once

#include <QByteArray>
#include <QtGlobal>

class QAudioFormat;

// How the samples of an audio input are stored in a WAV file. The header states the input's
// own rate, channels and sample size; samples WAV cannot state as they are (8-bit signed,
// 16-bit and wider unsigned, big-endian) are turned into WAV's form sample by sample.
class WavFormat
{
public:
    static constexpr int kHeaderSize = 44;

    explicit WavFormat(const QAudioFormat& format);

    // The 44-byte header for `dataLength` bytes of samples.
    QByteArray header(quint32 dataLength) const;
    // Turns whole samples of `block` into WAV's form in place. A block must start at a sample.
    void toWavSamples(QByteArray& block) const;
    int bytesPerSample() const { return m_nBitsPerSample / 8; }

private:
    quint16 m_nFormatTag = 1; // 1 integer PCM, 3 IEEE float
    quint16 m_nChannels = 1;
    quint32 m_nSampleRate = 8000;
    quint16 m_nBitsPerSample = 16;
    bool m_bFlipSign = false; // integer samples of the other signedness than WAV's
    bool m_bSwapBytes = false;
};
