/*
 * Wraps a decoded frame as an immutable I420 picture. make clones a decoder frame that is already
 * I420, or converts other formats with swscale, and then applies any color settings in place. The
 * picture can then be copied out as packed I420 planes or as a 32-bit BMP file. Its index is the
 * frame's pts, and it frees its frame when the last shared owner releases it.
 */
#include "Picture.h"

#include <cstring>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

namespace {

// 14-byte file header followed by the 40-byte BITMAPINFOHEADER.
constexpr size_t kBmpHeaderSize = 54;
constexpr int kBmpPixelsPerMetre = 2835; // 72 dpi

// Writes the low `bytes` bytes of value, least significant first, as BMP requires.
void putLE(uint8_t* out, uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out[i] = uint8_t(value >> (8 * i));
}

// Converts `source` into a new frame of `format` with the same size; null on failure.
AVFrame* convert(const AVFrame* source, AVPixelFormat format)
{
    AVFrame* target = av_frame_alloc();
    if (!target)
        return nullptr;
    target->format = format;
    target->width = source->width;
    target->height = source->height;
    // Only the pixel format changes; the size stays the same.
    SwsContext* context = sws_getContext(
        source->width, source->height, AVPixelFormat(source->format), source->width, source->height,
        format, SWS_BILINEAR | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr, nullptr, nullptr);
    // The conversion counts as done only when every source row was scaled.
    const bool converted = context && av_frame_get_buffer(target, 0) >= 0 &&
                           sws_scale(context, source->data, source->linesize, 0, source->height,
                                     target->data, target->linesize) == source->height;
    sws_freeContext(context);
    if (!converted)
        av_frame_free(&target);
    return target;
}

int chromaWidth(int width)
{
    // Rounds up, so an odd width of 5 gets 3 chroma columns.
    return (width + 1) / 2;
}

int chromaHeight(int height)
{
    return (height + 1) / 2;
}

} // namespace

std::shared_ptr<const Picture> Picture::make(const AVFrame* decoded, const ColorSettings& colors,
                                             uint32_t time)
{
    AVFrame* frame = nullptr;
    // A clone shares the decoder's buffer and needs no conversion.
    if (decoded->format == AV_PIX_FMT_YUV420P) {
        frame = av_frame_clone(decoded);
    } else {
        frame = convert(decoded, AV_PIX_FMT_YUV420P);
        if (frame)
            frame->pts = decoded->pts;
    }
    if (!frame)
        return nullptr;
    if (!colors.isNeutral()) {
        // The clone may share its buffer with the decoder, so it is made writable before colors
        // change it in place.
        if (av_frame_make_writable(frame) < 0) {
            av_frame_free(&frame);
            return nullptr;
        }
        applyColors(colors, frame->data[0], frame->linesize[0], frame->width, frame->height,
                    frame->data[1], frame->data[2], frame->linesize[1], chromaWidth(frame->width),
                    chromaHeight(frame->height));
    }
    return std::shared_ptr<const Picture>(new Picture(frame, time));
}

Picture::~Picture()
{
    av_frame_free(&m_pFrame);
}

int Picture::width() const
{
    return m_pFrame->width;
}

int Picture::height() const
{
    return m_pFrame->height;
}

int64_t Picture::index() const
{
    return m_pFrame->pts;
}

size_t Picture::i420Size() const
{
    const size_t luma = size_t(width()) * size_t(height());
    // For example, 5 by 3 gives 15 luma bytes plus 2 × 3 × 2 chroma bytes, 27 in all.
    return luma + 2 * size_t(chromaWidth(width())) * size_t(chromaHeight(height()));
}

void Picture::copyI420(uint8_t* out) const
{
    const int widths[3] = {width(), chromaWidth(width()), chromaWidth(width())};
    const int heights[3] = {height(), chromaHeight(height()), chromaHeight(height())};
    // Rows are copied one at a time to drop the linesize padding.
    for (int plane = 0; plane < 3; ++plane) {
        for (int row = 0; row < heights[plane]; ++row) {
            std::memcpy(out, m_pFrame->data[plane] + row * m_pFrame->linesize[plane],
                        size_t(widths[plane]));
            out += widths[plane];
        }
    }
}

size_t Picture::bmpSize() const
{
    return kBmpHeaderSize + size_t(width()) * size_t(height()) * 4;
}

bool Picture::writeBmp(uint8_t* out) const
{
    AVFrame* bgra = convert(m_pFrame, AV_PIX_FMT_BGRA);
    if (!bgra)
        return false;
    const uint32_t rowBytes = uint32_t(width()) * 4;
    const uint32_t imageBytes = rowBytes * uint32_t(height());
    // The zeroed fields include compression, which stays 0 (uncompressed), and the color counts.
    std::memset(out, 0, kBmpHeaderSize);
    out[0] = 'B';
    out[1] = 'M';
    putLE(out + 2, uint32_t(kBmpHeaderSize) + imageBytes, 4);
    putLE(out + 10, uint32_t(kBmpHeaderSize), 4);
    putLE(out + 14, 40, 4); // BITMAPINFOHEADER
    putLE(out + 18, uint32_t(width()), 4);
    putLE(out + 22, uint32_t(height()), 4); // positive: rows from the bottom up
    putLE(out + 26, 1, 2);
    putLE(out + 28, 32, 2);
    putLE(out + 34, imageBytes, 4);
    putLE(out + 38, kBmpPixelsPerMetre, 4);
    putLE(out + 42, kBmpPixelsPerMetre, 4);
    uint8_t* pixels = out + kBmpHeaderSize;
    // `out` must hold bmpSize() bytes; the first picture row goes last, because BMP rows run from
    // the bottom up.
    for (int row = 0; row < height(); ++row)
        std::memcpy(pixels + size_t(height() - 1 - row) * rowBytes,
                    bgra->data[0] + row * bgra->linesize[0], rowBytes);
    av_frame_free(&bgra);
    return true;
}
