#pragma once

// The 8-byte header in front of every audio block the plug-in sends to a device or plays on
// the talk port: 00 00 01 FA, codec 0x0E (G.711 A-law), sample-rate code (2 for 8000 Hz, 4 for
// 16000 Hz), then the length of the A-law bytes that follow, 16 bits little-endian.
struct AudioFrameHeader {
    static constexpr int kSize = 8;
    static constexpr int kMaxLength = 0xFFFF;

    unsigned char bytes[kSize];

    AudioFrameHeader(int sampleRate, int length);
};
static_assert(sizeof(AudioFrameHeader) == AudioFrameHeader::kSize, "an 8-byte header");
