#pragma once

#include <functional>

#include "EncodedFrame.h"

struct AVCodecContext;
struct AVCodecParameters;
struct AVFrame;
struct AVPacket;

// One libavcodec decoder, single-threaded (a port's thread is its only user). It opens itself
// for the codec of the frames it gets and reopens when the codec changes. Each picture carries
// the index of the frame it came from in AVFrame::pts.
class VideoDecoder
{
public:
    using PictureSink = std::function<void(const AVFrame*)>;

    VideoDecoder();
    ~VideoDecoder();
    VideoDecoder(const VideoDecoder&) = delete;
    VideoDecoder& operator=(const VideoDecoder&) = delete;

    // A container's parameters (extradata) for the next opening; null for Annex B frames.
    void setParameters(const AVCodecParameters* parameters);
    // False when the frame cannot be decoded: the caller waits for the next key frame.
    bool decode(const EncodedFrame& frame, const PictureSink& sink);
    // Hands out the pictures still held back at the end of the input.
    void drain(const PictureSink& sink);
    // Forgets the pictures in flight, as before a jump to another place.
    void flush();

    // Largest picture side accepted; bigger pictures are refused by the decoder.
    static constexpr int kMaxSide = 4096;

private:
    // A kept decoder of the codec that last decoded pictures of width by height (0 when not
    // known) where there is one, else a new one.
    bool openFor(int codecId, int width, int height);
    void close();
    void receive(const PictureSink& sink);

    AVCodecContext* m_pContext = nullptr;
    AVCodecParameters* m_pParameters = nullptr;
    AVPacket* m_pPacket = nullptr;
    AVFrame* m_pFrame = nullptr;
    int m_nCodecId = 0;
    bool m_bDraining = false;
};
