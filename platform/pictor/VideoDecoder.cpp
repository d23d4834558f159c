/*
 * Wraps one libavcodec context with a reused packet and frame. decode copies each EncodedFrame
 * into the packet, sends it and hands every picture received so far to the sink. drain sends the
 * end-of-input packet and collects the rest; a later decode flushes first so decoding goes on. The
 * context opens lazily for the frame's codec, taken from DecoderCache when no container parameters
 * are set.
 */
#include "VideoDecoder.h"

#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "DecoderCache.h"

// An allocation failure leaves a null packet or frame, and decode then refuses every frame.
VideoDecoder::VideoDecoder() : m_pPacket(av_packet_alloc()), m_pFrame(av_frame_alloc()) {}

VideoDecoder::~VideoDecoder()
{
    close();
    avcodec_parameters_free(&m_pParameters);
    av_packet_free(&m_pPacket);
    av_frame_free(&m_pFrame);
}

void VideoDecoder::setParameters(const AVCodecParameters* parameters)
{
    // Closed first so the next opening uses the new parameters; a copy is kept, so the caller's
    // own stay theirs.
    close();
    avcodec_parameters_free(&m_pParameters);
    if (parameters) {
        m_pParameters = avcodec_parameters_alloc();
        if (m_pParameters)
            avcodec_parameters_copy(m_pParameters, parameters);
    }
}

// A decoder of Annex B frames goes to the cache for the next port; one set up from a
// container's parameters is its file's own.
void VideoDecoder::close()
{
    if (m_pContext && m_nCodecId != 0 && !m_pParameters)
        DecoderCache::instance().keep(m_pContext);
    else
        avcodec_free_context(&m_pContext);
    m_pContext = nullptr;
    m_nCodecId = 0;
    m_bDraining = false;
}

bool VideoDecoder::openFor(int codecId, int width, int height)
{
    close();
    // Cached decoders serve Annex B frames only, never a container's.
    if (!m_pParameters) {
        m_pContext = DecoderCache::instance().take(codecId, width, height);
        if (m_pContext) {
            m_nCodecId = codecId;
            return true;
        }
    }
    const AVCodec* codec = avcodec_find_decoder(AVCodecID(codecId));
    if (!codec)
        return false;
    m_pContext = avcodec_alloc_context3(codec);
    if (!m_pContext)
        return false;
    // Parameters of another codec are not applied.
    if (m_pParameters && m_pParameters->codec_id == codecId)
        avcodec_parameters_to_context(m_pContext, m_pParameters);
    m_pContext->thread_count = 1;
    // At most 4096 × 4096 = 16,777,216 pixels a picture.
    m_pContext->max_pixels = int64_t(kMaxSide) * kMaxSide;
    if (avcodec_open2(m_pContext, codec, nullptr) < 0) {
        close();
        return false;
    }
    m_nCodecId = codecId;
    return true;
}

bool VideoDecoder::decode(const EncodedFrame& frame, const PictureSink& sink)
{
    if (!m_pPacket || !m_pFrame || frame.payload.empty())
        return false;
    // After a drain the decoder takes no packets until flushed.
    if (m_bDraining)
        flush();
    if ((!m_pContext || m_nCodecId != frame.codecId) &&
        !openFor(frame.codecId, frame.width, frame.height))
        return false;
    if (av_new_packet(m_pPacket, int(frame.payload.size())) < 0)
        return false;
    std::memcpy(m_pPacket->data, frame.payload.data(), frame.payload.size());
    // The frame's index rides in pts through to the picture.
    m_pPacket->pts = frame.index;
    if (frame.key)
        m_pPacket->flags |= AV_PKT_FLAG_KEY;
    const int sent = avcodec_send_packet(m_pContext, m_pPacket);
    av_packet_unref(m_pPacket);
    // Pictures are collected even when the send failed; false then tells the caller to wait for a
    // key frame.
    receive(sink);
    return sent >= 0;
}

void VideoDecoder::drain(const PictureSink& sink)
{
    if (!m_pContext || m_bDraining)
        return;
    m_bDraining = true;
    avcodec_send_packet(m_pContext, nullptr);
    receive(sink);
}

void VideoDecoder::flush()
{
    if (m_pContext)
        avcodec_flush_buffers(m_pContext);
    m_bDraining = false;
}

void VideoDecoder::receive(const PictureSink& sink)
{
    while (avcodec_receive_frame(m_pContext, m_pFrame) >= 0) {
        sink(m_pFrame);
        av_frame_unref(m_pFrame);
    }
}
