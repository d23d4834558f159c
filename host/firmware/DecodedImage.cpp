/*
 * Packs clamped RGB components into 16 bits by dropping low bits. Example: red 255 becomes 31
 * shifted by 10 in 5-5-5.
 */
#include "DecodedImage.h"

#include <algorithm>

uint16_t RgbToPixel16(int format, int red, int green, int blue)
{
    red = std::clamp(red, 0, 255);
    green = std::clamp(green, 0, 255);
    blue = std::clamp(blue, 0, 255);
    switch (format) {
    case 0:
        return uint16_t((red >> 3) << 10 | (green >> 3) << 5 | (blue >> 3));
    case 1:
        return uint16_t((red >> 3) << 11 | (green >> 2) << 5 | (blue >> 3));
    default:
        return 0xFF00;
    }
}
