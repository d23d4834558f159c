#pragma once

#include <cstdint>
#include <vector>

// One unit of compressed media as the port's thread handles it: a video picture (Annex B
// H.264 or H.265 for the block format and raw files, the container's own packet otherwise) or
// a block of G.711 audio.
struct EncodedFrame {
    enum class Kind { Video, Audio };

    Kind kind = Kind::Video;
    int codecId = 0;   // AVCodecID of the video
    bool key = false;  // a picture that decoding can start from
    int frameRate = 0; // pictures per second, 0 when unknown
    int width = 0;     // from the block header or the container, 0 when unknown
    int height = 0;
    uint32_t time = 0;     // seconds since 1970, 0 when unknown
    int64_t index = -1;    // number of the video picture in its source, counted from 0
    bool afterGap = false; // corrupt data was dropped just before this frame
    uint8_t audioCodec = 0;
    int sampleRate = 0; // audio, Hz
    std::vector<uint8_t> payload;

    bool isVideo() const { return kind == Kind::Video; }
};
