/*
 * Expands 8-bit G.711 samples to 16-bit PCM, bit 7 giving the sign, bits 4 to 6 the exponent and
 * the low four bits the mantissa.
 */
#include "G711.h"

namespace {

int16_t alawToLinear(uint8_t value)
{
    value ^= 0x55;
    const int exponent = (value & 0x70) >> 4;
    int magnitude = (value & 0x0F) << 4;
    if (exponent == 0)
        magnitude += 8;
    else
        magnitude = (magnitude + 0x108) << (exponent - 1);
    return int16_t((value & 0x80) ? magnitude : -magnitude);
}

int16_t mulawToLinear(uint8_t value)
{
    value = uint8_t(~value);
    const int exponent = (value & 0x70) >> 4;
    // For 0xFF, the inverted value is 0: exponent 0, and 0x84 - 0x84 gives 0.
    const int magnitude = ((((value & 0x0F) << 3) + 0x84) << exponent) - 0x84;
    return int16_t((value & 0x80) ? -magnitude : magnitude);
}

} // namespace

void decodeG711(DeviceMedia::AudioCodec codec, const uint8_t* in, size_t count, int16_t* out)
{
    for (size_t i = 0; i < count; ++i)
        out[i] = codec == DeviceMedia::AUDIO_G711U ? mulawToLinear(in[i]) : alawToLinear(in[i]);
}
