#include "DisplayScaler.h"

#include <algorithm>
#include <cstdlib>

extern "C" {
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include "Picture.h"

namespace {

constexpr int kRegionUnits = 8192;
// swscale's unscaled SIMD conversion to RGB works in blocks of 16 pixels: it writes past a row
// whose width is not a multiple of that, and leaves some columns of narrow rows unwritten.
constexpr int kConversionBlock = 16;

int toPixels(int units, int side)
{
    return int(int64_t(units) * side / kRegionUnits);
}

int roundUpToBlock(int width)
{
    return (width + kConversionBlock - 1) & ~(kConversionBlock - 1);
}

// The region's part of the frame; the crop starts on even pixels, as chroma is subsampled by
// two.
I420View cropped(const AVFrame* frame, const PICTOR_RECT& region)
{
    const int left = std::clamp(toPixels(region.left, frame->width), 0, frame->width - 2) & ~1;
    const int top = std::clamp(toPixels(region.top, frame->height), 0, frame->height - 2) & ~1;
    const int right = std::clamp(toPixels(region.right, frame->width), left + 2, frame->width);
    const int bottom = std::clamp(toPixels(region.bottom, frame->height), top + 2, frame->height);
    I420View view;
    view.width = right - left;
    view.height = bottom - top;
    view.readableWidth = frame->linesize[0] - left;
    for (int plane = 0; plane < 3; ++plane) {
        const int shift = plane == 0 ? 0 : 1;
        view.data[plane] =
            frame->data[plane] + (top >> shift) * frame->linesize[plane] + (left >> shift);
        view.stride[plane] = frame->linesize[plane];
        view.readableWidth =
            std::min(view.readableWidth, (frame->linesize[plane] - (left >> shift)) << shift);
    }
    return view;
}

// The largest of 4, 2 and 1 that leaves a side at least the window's.
int shrinkFactor(int side, int windowSide)
{
    return side >= 4 * windowSide ? 4 : side >= 2 * windowSide ? 2 : 1;
}

// An image whose rows hold whole conversion blocks, shown `size` wide.
QImage paddedImage(const QSize& size)
{
    const int bytesPerLine = roundUpToBlock(size.width()) * 4;
    auto* data = static_cast<uchar*>(std::malloc(size_t(bytesPerLine) * size_t(size.height())));
    if (!data)
        return QImage();
    return QImage(data, size.width(), size.height(), bytesPerLine, QImage::Format_RGB32, std::free,
                  data);
}

} // namespace

DisplayScaler::~DisplayScaler()
{
    sws_freeContext(m_pContext);
}

QImage DisplayScaler::scale(const Picture& picture, const PICTOR_RECT& region, const QSize& size)
{
    const AVFrame* frame = picture.frame();
    if (frame->width < 2 || frame->height < 2 || size.isEmpty())
        return QImage();
    I420View source = reduce(cropped(frame, region), size);
    QImage& image = freeImage(size);
    if (image.isNull())
        return QImage();
    // Equal sizes make swscale convert without scaling, its fastest path, over whole blocks;
    // only a picture smaller than the window is enlarged here.
    const bool unscaled = source.width == size.width() && source.height == size.height();
    const int convertedWidth = unscaled ? roundUpToBlock(size.width()) : size.width();
    if (unscaled && source.readableWidth < convertedWidth) {
        pickNearest(source, source.width, source.height, m_picked); // padded rows
        source = m_picked.view();
    }
    const int sourceWidth = unscaled ? convertedWidth : source.width;
    m_pContext = sws_getCachedContext(m_pContext, sourceWidth, source.height, AV_PIX_FMT_YUV420P,
                                      convertedWidth, size.height(), AV_PIX_FMT_BGRA,
                                      SWS_FAST_BILINEAR, nullptr, nullptr, nullptr);
    if (!m_pContext)
        return QImage();
    // swscale reads four planes of each list.
    const uint8_t* planes[4] = {source.data[0], source.data[1], source.data[2], nullptr};
    const int strides[4] = {source.stride[0], source.stride[1], source.stride[2], 0};
    uint8_t* target[4] = {image.bits(), nullptr, nullptr, nullptr};
    const int targetStride[4] = {int(image.bytesPerLine()), 0, 0, 0};
    sws_scale(m_pContext, planes, strides, 0, source.height, target, targetStride);
    return image;
}

// Brings the view down to the window's size where it is larger; a side that is smaller stays
// for swscale to enlarge.
I420View DisplayScaler::reduce(I420View view, const QSize& size)
{
    int next = 0;
    for (;;) {
        const int widthFactor = shrinkFactor(view.width, size.width());
        const int heightFactor = shrinkFactor(view.height, size.height());
        if (widthFactor == 1 && heightFactor == 1)
            break;
        shrinkPicture(view, widthFactor, heightFactor, m_shrunk[next]);
        view = m_shrunk[next].view();
        next = 1 - next;
    }
    const int width = std::min(view.width, size.width());
    const int height = std::min(view.height, size.height());
    if (width == view.width && height == view.height)
        return view;
    pickNearest(view, width, height, m_picked);
    return m_picked.view();
}

// An image of `size` that only this scaler holds, so that writing it cannot change a picture
// the window is still drawing.
QImage& DisplayScaler::freeImage(const QSize& size)
{
    for (QImage& image : m_images) {
        if (image.size() == size && image.isDetached())
            return image;
    }
    QImage* reused = &m_images[0];
    for (QImage& image : m_images) {
        if (image.isNull() || image.isDetached())
            reused = &image;
    }
    *reused = paddedImage(size);
    return *reused;
}
