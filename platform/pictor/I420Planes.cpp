#include "I420Planes.h"

#include <algorithm>
#include <cstring>
#include <utility>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {

// The first `count` samples of a row halved in width, from rows r0 and r1 of `inWidth`
// samples: the rounded mean of each 2 by 2 box; the last odd column repeats itself.
void halveWidth(const uint8_t* r0, const uint8_t* r1, int inWidth, uint8_t* out, int count)
{
    int x = 0;
#ifdef __SSE2__
    // 16 outputs from 32 inputs of each row: the even and odd samples summed as 16-bit lanes.
    const __m128i low = _mm_set1_epi16(0xff);
    const __m128i two = _mm_set1_epi16(2);
    const auto pairSums = [&](const uint8_t* row) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 16));
        return std::make_pair(_mm_add_epi16(_mm_and_si128(a, low), _mm_srli_epi16(a, 8)),
                              _mm_add_epi16(_mm_and_si128(b, low), _mm_srli_epi16(b, 8)));
    };
    for (; 2 * x + 32 <= inWidth && x + 16 <= count; x += 16) {
        const auto top = pairSums(r0 + 2 * x);
        const auto bottom = pairSums(r1 + 2 * x);
        const __m128i first =
            _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(top.first, bottom.first), two), 2);
        const __m128i second =
            _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(top.second, bottom.second), two), 2);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(first, second));
    }
#endif
    for (; x < count; ++x) {
        const int left = 2 * x;
        const int right = left + 1 < inWidth ? left + 1 : left;
        out[x] = uint8_t((r0[left] + r0[right] + r1[left] + r1[right] + 2) >> 2);
    }
}

// The first `count` samples of a row shrunk to a quarter of its width, from rows r0 and r1:
// the rounded mean of the two middle samples of each four in both rows. Samples past the row's
// end are its last one.
void quarterWidth(const uint8_t* r0, const uint8_t* r1, int inWidth, uint8_t* out, int count)
{
    int x = 0;
#ifdef __SSE2__
    // 8 outputs from 32 inputs of each row. In 32-bit lane k of a block of 16, byte 4k + 1 is
    // the high byte of its low half and byte 4k + 2 the low byte of its high half.
    const __m128i low = _mm_set1_epi16(0xff);
    const __m128i lowHalf = _mm_set1_epi32(0xffff);
    const __m128i two = _mm_set1_epi16(2);
    const auto middleSums = [&](const uint8_t* row) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row));
        return _mm_add_epi16(_mm_srli_epi16(a, 8), _mm_srli_epi32(_mm_and_si128(a, low), 16));
    };
    const auto means = [&](const uint8_t* top, const uint8_t* bottom) {
        const __m128i sums = _mm_add_epi16(middleSums(top), middleSums(bottom));
        return _mm_and_si128(_mm_srli_epi16(_mm_add_epi16(sums, two), 2), lowHalf);
    };
    for (; 4 * x + 32 <= inWidth && x + 8 <= count; x += 8) {
        const __m128i first = means(r0 + 4 * x, r1 + 4 * x);
        const __m128i second = means(r0 + 4 * x + 16, r1 + 4 * x + 16);
        const __m128i words = _mm_packs_epi32(first, second);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(words, words));
    }
#endif
    for (; x < count; ++x) {
        const int left = std::min(4 * x + 1, inWidth - 1);
        const int right = std::min(4 * x + 2, inWidth - 1);
        out[x] = uint8_t((r0[left] + r0[right] + r1[left] + r1[right] + 2) >> 2);
    }
}

// A row kept in width: the rounded mean of rows r0 and r1.
void keepWidth(const uint8_t* r0, const uint8_t* r1, uint8_t* out, int count)
{
    int x = 0;
#ifdef __SSE2__
    for (; x + 16 <= count; x += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r0 + x));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r1 + x));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_avg_epu8(a, b));
    }
#endif
    for (; x < count; ++x)
        out[x] = uint8_t((r0[x] + r1[x] + 1) >> 1);
}

// The first of the two input rows or columns averaged for output `index`: both samples of a
// pair, the middle two of a four, one sample unshrunk.
int firstTap(int index, int factor)
{
    return factor == 4 ? 4 * index + 1 : factor * index;
}

int shrunkSide(int side, int factor)
{
    return (side + factor - 1) / factor;
}

// The input samples nearest to the centres of `outSide` output samples over `inSide` input
// samples, one after the other: (2 i + 1) * inSide / (2 outSide) without a division each.
class NearestSteps
{
public:
    NearestSteps(int inSide, int outSide)
        : m_nDivisor(2 * int64_t(outSide)), m_nStep(int(2 * int64_t(inSide) / m_nDivisor)),
          m_nStepRest(2 * int64_t(inSide) % m_nDivisor), m_nIndex(int(inSide / m_nDivisor)),
          m_nRest(inSide % m_nDivisor)
    {
    }
    int index() const { return m_nIndex; }
    void next()
    {
        m_nIndex += m_nStep;
        m_nRest += m_nStepRest;
        if (m_nRest >= m_nDivisor) {
            ++m_nIndex;
            m_nRest -= m_nDivisor;
        }
    }

private:
    int64_t m_nDivisor;
    int m_nStep;
    int64_t m_nStepRest;
    int m_nIndex;
    int64_t m_nRest;
};

} // namespace

void I420Buffer::resize(int width, int height)
{
    m_nWidth = width;
    m_nHeight = height;
    for (int plane = 0; plane < 3; ++plane) {
        const int rows = plane == 0 ? height : I420View::chromaSide(height);
        const size_t samples = size_t(stride(plane)) * size_t(rows);
        // Growing only: a plane that shrinks keeps its memory for the next larger picture.
        if (m_planes[plane].size() < samples)
            m_planes[plane].resize(samples);
    }
}

I420View I420Buffer::view() const
{
    I420View view;
    view.width = m_nWidth;
    view.height = m_nHeight;
    view.readableWidth = paddedWidth();
    for (int plane = 0; plane < 3; ++plane) {
        view.data[plane] = m_planes[plane].data();
        view.stride[plane] = stride(plane);
    }
    return view;
}

void shrinkPicture(const I420View& in, int widthFactor, int heightFactor, I420Buffer& out)
{
    out.resize(shrunkSide(in.width, widthFactor), shrunkSide(in.height, heightFactor));
    const I420View target = out.view();
    for (int plane = 0; plane < 3; ++plane) {
        const int inHeight = in.planeHeight(plane);
        for (int y = 0; y < target.planeHeight(plane); ++y) {
            const int top = std::min(firstTap(y, heightFactor), inHeight - 1);
            const int bottom = heightFactor > 1 ? std::min(top + 1, inHeight - 1) : top;
            const uint8_t* r0 = in.data[plane] + size_t(top) * size_t(in.stride[plane]);
            const uint8_t* r1 = in.data[plane] + size_t(bottom) * size_t(in.stride[plane]);
            uint8_t* line = out.row(plane, y);
            const int count = target.planeWidth(plane);
            if (widthFactor == 4)
                quarterWidth(r0, r1, in.planeWidth(plane), line, count);
            else if (widthFactor == 2)
                halveWidth(r0, r1, in.planeWidth(plane), line, count);
            else
                keepWidth(r0, r1, line, count);
        }
    }
}

void pickNearest(const I420View& in, int width, int height, I420Buffer& out)
{
    out.resize(width, height);
    const I420View target = out.view();
    for (int plane = 0; plane < 3; ++plane) {
        const int inWidth = in.planeWidth(plane);
        const int outWidth = target.planeWidth(plane);
        NearestSteps rows(in.planeHeight(plane), target.planeHeight(plane));
        for (int y = 0; y < target.planeHeight(plane); ++y, rows.next()) {
            const uint8_t* row = in.data[plane] + size_t(rows.index()) * size_t(in.stride[plane]);
            uint8_t* line = out.row(plane, y);
            if (outWidth == inWidth) {
                std::memcpy(line, row, size_t(outWidth));
                continue;
            }
            NearestSteps columns(inWidth, outWidth);
            for (int x = 0; x < outWidth; ++x, columns.next())
                line[x] = row[columns.index()];
        }
    }
}
