#include "RgbConverter.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libswscale/swscale.h>
}

namespace {

constexpr int kBytesPerPixel = 4;

} // namespace

RgbConverter::~RgbConverter()
{
    sws_freeContext(m_pWhole);
    sws_freeContext(m_pTail);
}

// Columns [left, left + width) of the planes into the target's first columns; `left` and
// `width` are multiples of the block.
bool RgbConverter::convertColumns(SwsContext*& context, const I420View& planes, int left, int width,
                                  uchar* target, int targetStride)
{
    context = sws_getCachedContext(context, width, planes.height, AV_PIX_FMT_YUV420P, width,
                                   planes.height, AV_PIX_FMT_BGRA, SWS_FAST_BILINEAR, nullptr,
                                   nullptr, nullptr);
    if (!context)
        return false;
    // swscale reads four planes of each list.
    const uint8_t* source[4] = {planes.data[0] + left, planes.data[1] + left / 2,
                                planes.data[2] + left / 2, nullptr};
    const int strides[4] = {planes.stride[0], planes.stride[1], planes.stride[2], 0};
    uint8_t* targets[4] = {target, nullptr, nullptr, nullptr};
    const int targetStrides[4] = {targetStride, 0, 0, 0};
    return sws_scale(context, source, strides, 0, planes.height, targets, targetStrides) ==
           planes.height;
}

bool RgbConverter::convert(const I420View& planes, uchar* target, int targetStride)
{
    if (planes.width <= 0 || planes.height <= 0 ||
        planes.readableWidth < roundUpToBlock(planes.width))
        return false;
    const int whole = planes.width & ~(kBlock - 1);
    if (whole > 0 && !convertColumns(m_pWhole, planes, 0, whole, target, targetStride))
        return false;
    if (whole == planes.width)
        return true;
    // The columns past the last whole block go through a side buffer two blocks wide (one
    // where the row is shorter than a block), ending where the planes stop being readable.
    const int left = std::max(0, whole - kBlock);
    const int width = whole + kBlock - left;
    const int tailStride = width * kBytesPerPixel;
    m_tail.resize(size_t(tailStride) * size_t(planes.height));
    if (!convertColumns(m_pTail, planes, left, width, m_tail.data(), tailStride))
        return false;
    const size_t tailBytes = size_t(planes.width - whole) * kBytesPerPixel;
    const size_t skipped = size_t(whole - left) * kBytesPerPixel;
    for (int y = 0; y < planes.height; ++y)
        std::memcpy(target + size_t(y) * size_t(targetStride) + size_t(whole) * kBytesPerPixel,
                    m_tail.data() + size_t(y) * size_t(tailStride) + skipped, tailBytes);
    return true;
}

QImage RgbConverter::toImage(const I420View& planes)
{
    const QSize size(planes.width, planes.height);
    if (m_image.size() != size || !m_image.isDetached())
        m_image = QImage(size, QImage::Format_RGB32);
    if (m_image.isNull() || !convert(planes, m_image.bits(), int(m_image.bytesPerLine())))
        return QImage();
    return m_image;
}
