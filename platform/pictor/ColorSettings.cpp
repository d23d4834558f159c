/*
 * Adjusts decoded YUV planes in place: luma goes through a 256-entry table built from brightness
 * and contrast, and chroma is scaled by saturation and rotated by hue in fixed point.
 */
#include "ColorSettings.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr int kFixedOne = 1024;

uint8_t clampSample(int value)
{
    return uint8_t(std::clamp(value, 0, 255));
}

} // namespace

void applyColors(const ColorSettings& colors, uint8_t* luma, int lumaStride, int width, int height,
                 uint8_t* u, uint8_t* v, int chromaStride, int chromaWidth, int chromaHeight)
{
    uint8_t lumaTable[256];
    // Each step from neutral moves luma by 2: brightness 80 adds 32, and 0 or 128 give -128 or
    // +128.
    const int offset = (colors.brightness - ColorSettings::kNeutral) * 2;
    for (int sample = 0; sample < 256; ++sample)
        lumaTable[sample] =
            clampSample((sample - 128) * colors.contrast / ColorSettings::kNeutral + 128 + offset);
    for (int row = 0; row < height; ++row) {
        uint8_t* line = luma + row * lumaStride;
        for (int x = 0; x < width; ++x)
            line[x] = lumaTable[line[x]];
    }

    // Neutral saturation and hue would make the rotation the identity, so chroma is left as it is.
    if (colors.saturation == ColorSettings::kNeutral && colors.hue == ColorSettings::kNeutral)
        return;
    const double scale = double(colors.saturation) / ColorSettings::kNeutral;
    const double angle = M_PI * (colors.hue - ColorSettings::kNeutral) / ColorSettings::kNeutral;
    // Fixed point with 1024 as one: hue 96 turns by 90 degrees, giving cosine 0 and sine 1024 at
    // neutral saturation, so Cb becomes -Cr and Cr becomes Cb.
    const int cosine = int(std::lround(std::cos(angle) * scale * kFixedOne));
    const int sine = int(std::lround(std::sin(angle) * scale * kFixedOne));
    for (int row = 0; row < chromaHeight; ++row) {
        uint8_t* lineU = u + row * chromaStride;
        uint8_t* lineV = v + row * chromaStride;
        for (int x = 0; x < chromaWidth; ++x) {
            const int cb = lineU[x] - 128;
            const int cr = lineV[x] - 128;
            lineU[x] = clampSample((cb * cosine - cr * sine) / kFixedOne + 128);
            lineV[x] = clampSample((cb * sine + cr * cosine) / kFixedOne + 128);
        }
    }
}
