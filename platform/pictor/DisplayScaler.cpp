#include "DisplayScaler.h"

#include <algorithm>
#include <cstdlib>

extern "C" {
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include "Picture.h"
#include "RgbConverter.h"

namespace {

constexpr int kRegionUnits = 8192;

int toPixels(int units, int side)
{
    return int(int64_t(units) * side / kRegionUnits);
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
    const int bytesPerLine = RgbConverter::roundUpToBlock(size.width()) * 4;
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

ShownPicture DisplayScaler::prepare(const std::shared_ptr<const Picture>& picture,
                                    const PICTOR_RECT& region, const QSize& size)
{
    const AVFrame* frame = picture->frame();
    if (frame->width < 2 || frame->height < 2 || size.isEmpty())
        return {};
    ShownPicture shown{cropped(frame, region), picture, QImage()};
    reduce(shown, size);
    if (shown.size() != size)
        return {I420View(), nullptr, enlarge(shown.planes, size)};
    // The window's conversion reads whole blocks.
    if (shown.planes.readableWidth < RgbConverter::roundUpToBlock(size.width()))
        pickNearest(shown, size.width(), size.height()); // into padded rows
    return shown;
}

// Brings the planes down to the window's size where they are larger; a side that is smaller
// stays for enlarge().
void DisplayScaler::reduce(ShownPicture& shown, const QSize& size)
{
    for (;;) {
        const int widthFactor = shrinkFactor(shown.planes.width, size.width());
        const int heightFactor = shrinkFactor(shown.planes.height, size.height());
        if (widthFactor == 1 && heightFactor == 1)
            break;
        const std::shared_ptr<I420Buffer> out = freeBuffer();
        shrinkPicture(shown.planes, widthFactor, heightFactor, *out);
        shown = {out->view(), out, QImage()};
    }
    const int width = std::min(shown.planes.width, size.width());
    const int height = std::min(shown.planes.height, size.height());
    if (width != shown.planes.width || height != shown.planes.height)
        pickNearest(shown, width, height);
}

void DisplayScaler::pickNearest(ShownPicture& shown, int width, int height)
{
    const std::shared_ptr<I420Buffer> out = freeBuffer();
    ::pickNearest(shown.planes, width, height, *out);
    shown = {out->view(), out, QImage()};
}

// Planes that no window holds, nor the picture being reduced, which owns what it reads.
std::shared_ptr<I420Buffer> DisplayScaler::freeBuffer()
{
    for (const auto& buffer : m_buffers) {
        if (buffer.use_count() == 1)
            return buffer;
    }
    m_buffers.push_back(std::make_shared<I420Buffer>());
    return m_buffers.back();
}

QImage DisplayScaler::enlarge(const I420View& view, const QSize& size)
{
    QImage& image = freeImage(size);
    if (image.isNull())
        return QImage();
    m_pContext = sws_getCachedContext(m_pContext, view.width, view.height, AV_PIX_FMT_YUV420P,
                                      size.width(), size.height(), AV_PIX_FMT_BGRA,
                                      SWS_FAST_BILINEAR, nullptr, nullptr, nullptr);
    if (!m_pContext)
        return QImage();
    // swscale reads four planes of each list.
    const uint8_t* planes[4] = {view.data[0], view.data[1], view.data[2], nullptr};
    const int strides[4] = {view.stride[0], view.stride[1], view.stride[2], 0};
    uint8_t* target[4] = {image.bits(), nullptr, nullptr, nullptr};
    const int targetStride[4] = {int(image.bytesPerLine()), 0, 0, 0};
    sws_scale(m_pContext, planes, strides, 0, view.height, target, targetStride);
    return image;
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
