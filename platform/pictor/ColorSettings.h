#pragma once

#include <cstdint>

// Brightness, contrast, saturation and hue of a port, each 0 to 128; 64 leaves the picture as
// decoded. Brightness adds up to +-128 to the luma, contrast scales it around mid-grey (0 to 2
// times), saturation scales the chroma (0 to 2 times), hue turns it by up to +-180 degrees.
struct ColorSettings {
    static constexpr int kMin = 0;
    static constexpr int kMax = 128;
    static constexpr int kNeutral = 64;

    int brightness = kNeutral;
    int contrast = kNeutral;
    int saturation = kNeutral;
    int hue = kNeutral;

    static bool isValid(int value) { return value >= kMin && value <= kMax; }
    bool isNeutral() const
    {
        return brightness == kNeutral && contrast == kNeutral && saturation == kNeutral &&
               hue == kNeutral;
    }
};

// Applies the colours to 8-bit planes in place: a luma plane of width by height and two chroma
// planes of chromaWidth by chromaHeight.
void applyColors(const ColorSettings& colors, uint8_t* luma, int lumaStride, int width, int height,
                 uint8_t* u, uint8_t* v, int chromaStride, int chromaWidth, int chromaHeight);
