#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

// Largest picture a logo decoder produces (width x height); bigger ones are refused rather
// than allocated, so a few header bytes cannot ask for gigabytes.
constexpr uint64_t kMaxDecodedPixels = uint64_t(4096) * 4096;

// Asked now and then while a logo file is read and decoded; true ends the decode as a failure.
// A small hostile file can take minutes to decode (a GIF of many frames of the largest size,
// each a few kilobytes of LZW codes), so the caller bounds it.
using DecodeGiveUp = std::function<bool()>;

// A picture decoded from a logo file: 16 bits per pixel, rows `pitch` bytes apart.
struct DecodedImage {
    int width = 0;
    int height = 0;
    int format = 0; // pixel format of RgbToPixel16
    int pitch = 0;  // bytes
    int planes = 1;
    std::vector<uint16_t> pixels;

    uint16_t pixelAt(int x, int y) const { return pixels[size_t(y) * size_t(pitch / 2) + x]; }
};

// Packs a colour, each component clamped to 0..255: format 0 gives 5-5-5, format 1 gives 5-6-5,
// any other format 0xFF00.
uint16_t RgbToPixel16(int format, int red, int green, int blue);
