#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The three 8-bit planes of an I420 picture, or of a part of one, in someone else's memory:
// luma width by height, chroma (width + 1) / 2 by (height + 1) / 2.
struct I420View {
    const uint8_t* data[3] = {};
    int stride[3] = {};
    int width = 0;
    int height = 0;
    // Luma samples that may be read in each row, past the width where the memory is there
    // (chroma: half as many); SIMD converters read whole blocks.
    int readableWidth = 0;

    static int chromaSide(int side) { return (side + 1) / 2; }
    int planeWidth(int plane) const { return plane == 0 ? width : chromaSide(width); }
    int planeHeight(int plane) const { return plane == 0 ? height : chromaSide(height); }
};

// I420 planes in memory of their own, kept from one picture to the next so that reducing a
// stream of pictures allocates nothing after the first. Rows are padded to 16 luma samples.
class I420Buffer
{
public:
    void resize(int width, int height);
    I420View view() const;
    uint8_t* row(int plane, int y) { return m_planes[plane].data() + size_t(y) * stride(plane); }

private:
    int paddedWidth() const { return (m_nWidth + 15) & ~15; }
    int stride(int plane) const { return plane == 0 ? paddedWidth() : paddedWidth() / 2; }

    std::vector<uint8_t> m_planes[3];
    int m_nWidth = 0;
    int m_nHeight = 0;
};

// Shrinks the picture's width and height by a factor of 1, 2 or 4 each: every output sample is
// the rounded mean of the 2 by 2 (2 by 1, 1 by 2) input samples around the middle of its block,
// a box filter when halving and a bilinear one at the block's centre when quartering, which
// reads only half the rows. Sides round up, the last sample standing in for missing ones.
void shrinkPicture(const I420View& in, int widthFactor, int heightFactor, I420Buffer& out);

// The samples nearest to the centres of a width by height grid laid over the picture; for
// shrinking by less than half, where no sample is far from one kept.
void pickNearest(const I420View& in, int width, int height, I420Buffer& out);
