#pragma once

#include <vector>

#include <QImage>

#include "I420Planes.h"

struct SwsContext;

// Turns I420 planes into 32-bit RGB rows of the same size (0xffRRGGBB), written nowhere past
// each row's width, so the target may be a part of a larger image such as a window's backing
// store. The planes must be readable up to their width rounded up to 16 samples.
class RgbConverter
{
public:
    // swscale's unscaled conversion works in blocks of this many pixels: given a width that is
    // not a multiple of it, it writes past the row and leaves some last columns unwritten.
    static constexpr int kBlock = 16;
    static int roundUpToBlock(int width) { return (width + kBlock - 1) & ~(kBlock - 1); }

    RgbConverter() = default;
    ~RgbConverter();
    RgbConverter(const RgbConverter&) = delete;
    RgbConverter& operator=(const RgbConverter&) = delete;

    bool convert(const I420View& planes, uchar* target, int targetStride);
    // An image of the planes, kept by the converter and written again by the next call once no
    // one else holds it; null on failure.
    QImage toImage(const I420View& planes);

private:
    bool convertColumns(SwsContext*& context, const I420View& planes, int left, int width,
                        uchar* target, int targetStride);

    SwsContext* m_pWhole = nullptr; // the whole blocks of each row
    SwsContext* m_pTail = nullptr;  // the last two blocks, for a width that ends mid-block
    std::vector<uchar> m_tail;
    QImage m_image;
};
