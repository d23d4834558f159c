#include "G711Encoder.h"

namespace {

constexpr int kPositiveMask = 0xD5; // sign bit set, even bits inverted as G.711 sends them
constexpr int kNegativeMask = 0x55;
constexpr int kSegments = 8;
constexpr int kMaxCode = 0x7F;

// The 13-bit magnitude G.711 quantises: a negative sample counts from -1 down, so -1 to -8
// share magnitude 0 with 0 to 7.
int magnitudeOf(int sample)
{
    return sample >= 0 ? sample >> 3 : (-sample - 1) >> 3;
}

// Segment and mantissa of a 13-bit magnitude: segment s ends at 32 << s, and above the first
// two segments each step doubles.
int compress(int magnitude)
{
    int segment = 0;
    while (segment < kSegments && magnitude > (32 << segment) - 1)
        ++segment;
    if (segment == kSegments)
        return kMaxCode;
    const int shift = segment < 2 ? 1 : segment;
    return (segment << 4) | ((magnitude >> shift) & 0x0F);
}

unsigned char encodeSample(short sample)
{
    const int mask = sample >= 0 ? kPositiveMask : kNegativeMask;
    return static_cast<unsigned char>(compress(magnitudeOf(sample)) ^ mask);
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
