#include "DisplayScaler.h"

#include <algorithm>

extern "C" {
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include "Picture.h"

namespace {

constexpr int kRegionUnits = 8192;

int toPixels(int units, int side)
{
    return int(int64_t(units) * side / kRegionUnits);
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
    // Chroma is subsampled by two, so the crop starts on even pixels.
    const int left = std::clamp(toPixels(region.left, frame->width), 0, frame->width - 2) & ~1;
    const int top = std::clamp(toPixels(region.top, frame->height), 0, frame->height - 2) & ~1;
    const int right = std::clamp(toPixels(region.right, frame->width), left + 2, frame->width);
    const int bottom = std::clamp(toPixels(region.bottom, frame->height), top + 2, frame->height);

    QImage image(size, QImage::Format_RGB32);
    if (image.isNull())
        return image;
    m_pContext = sws_getCachedContext(m_pContext, right - left, bottom - top, AV_PIX_FMT_YUV420P,
                                      size.width(), size.height(), AV_PIX_FMT_BGRA,
                                      SWS_FAST_BILINEAR, nullptr, nullptr, nullptr);
    if (!m_pContext)
        return QImage();
    const uint8_t* source[3] = {
        frame->data[0] + top * frame->linesize[0] + left,
        frame->data[1] + top / 2 * frame->linesize[1] + left / 2,
        frame->data[2] + top / 2 * frame->linesize[2] + left / 2,
    };
    uint8_t* target[1] = {image.bits()};
    const int targetStride[1] = {int(image.bytesPerLine())};
    sws_scale(m_pContext, source, frame->linesize, 0, bottom - top, target, targetStride);
    return image;
}
