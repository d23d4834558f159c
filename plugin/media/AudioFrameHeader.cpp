/*
 * Fills the 8-byte audio header from a sample rate and a payload length. Any rate other than 16000
 * gets the 8000-Hz code.
 */
#include "AudioFrameHeader.h"

#include "platform/mediaformat/DeviceMediaBlock.h"

namespace {

constexpr unsigned char kRateCode8000 = 2;
constexpr unsigned char kRateCode16000 = 4;

} // namespace

// Only the low 16 bits of length are kept. Example: 300 gives the bytes 0x2C, 0x01.
AudioFrameHeader::AudioFrameHeader(int sampleRate, int length)
    : bytes{0x00,
            0x00,
            0x01,
            static_cast<unsigned char>(DeviceMedia::BlockKind::Audio),
            DeviceMedia::AUDIO_G711A,
            sampleRate == 16000 ? kRateCode16000 : kRateCode8000,
            static_cast<unsigned char>(length & 0xFF),
            static_cast<unsigned char>((length >> 8) & 0xFF)}
{
}
