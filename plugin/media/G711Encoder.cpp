#include "G711Encoder.h"

namespace {

constexpr int kSignBit = 0x80;
constexpr int kEvenBits = 0x55; // inverted on the line, as G.711 asks
constexpr int kMaxCode = 0x7F;

// Segment and mantissa of a magnitude in 16-bit units: the top 12 bits of the 13-bit A-law
// range give 8 segments of 16 steps, each segment twice as wide as the one before.
int compress(int magnitude)
{
    const int value = magnitude >> 4; // 0 to 2048
    if (value < 32)
        return value < 16 ? value : 0x10 | (value & 0x0F);
    int segment = 2;
    while (segment < 8 && value >= (32 << (segment - 1)))
        ++segment;
    if (segment == 8)
        return kMaxCode;
    return (segment << 4) | ((value >> (segment - 1)) & 0x0F);
}

unsigned char encodeSample(short sample)
{
    const int sign = sample >= 0 ? kSignBit : 0;
    const int magnitude = sample >= 0 ? sample : -int(sample);
    return static_cast<unsigned char>((sign | compress(magnitude)) ^ kEvenBits);
}

} // namespace

int EncodeG711ALaw(const short* pSamples, int nByteLength, unsigned char* pOut, int* pOutCount)
{
    const int count = nByteLength / 2;
    for (int i = 0; i < count; ++i)
        pOut[i] = encodeSample(pSamples[i]);
    *pOutCount = count;
    return 1;
}
