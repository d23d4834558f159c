#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The block format in which devices send media: live streams, playback, downloads and the
// recorded files the device library writes are all sequences of these blocks. Every block
// starts with a start code 00 00 01 followed by its kind, so a reader can find the next block
// in arbitrary chunks of a stream.
//
// Key video frame, 16-byte header:
//   0-3   00 00 01 FC
//   4     low nibble: codec (2 H.264, 3 H.265), high nibble 0
//   5     frame rate (frames per second)
//   6-8   width (low 12 bits) and height (high 12 bits), little-endian
//   9-12  frame time, seconds since 1970 (UTC), little-endian
//   13-15 payload length, little-endian
// Other video frame, 8-byte header:
//   0-3   00 00 01 FD
//   4-6   payload length, little-endian
//   7     0
// Audio frame, 8-byte header:
//   0-3   00 00 01 FA
//   4     codec (14 G.711 A-law, 10 G.711 mu-law)
//   5     sample rate in units of 1000 Hz (8 = 8000 Hz)
//   6-7   payload length, little-endian
// The video payload is Annex B H.264 or H.265 (a key frame carries its parameter sets); the
// audio payload is G.711 samples, one byte each, mono.
namespace DeviceMedia {

enum class BlockKind : uint8_t { KeyFrame = 0xFC, OtherFrame = 0xFD, Audio = 0xFA };

enum VideoCodecNibble : uint8_t { CODEC_H264 = 2, CODEC_H265 = 3 };
enum AudioCodec : uint8_t { AUDIO_G711A = 14, AUDIO_G711U = 10 };

constexpr size_t kKeyHeaderSize = 16;
constexpr size_t kOtherHeaderSize = 8;
constexpr size_t kAudioHeaderSize = 8;
constexpr uint32_t kMaxVideoPayload = 0xFFFFFF; // 24-bit length field
constexpr uint32_t kMaxAudioPayload = 0xFFFF;
constexpr int kMaxDimension = 4095; // 12-bit width and height

struct BlockInfo {
    BlockKind kind = BlockKind::OtherFrame;
    uint8_t codec = 0;       // video: VideoCodecNibble; audio: AudioCodec
    uint8_t frameRate = 0;   // key frames
    uint16_t width = 0;      // key frames
    uint16_t height = 0;     // key frames
    uint32_t time = 0;       // key frames
    uint8_t sampleRateK = 0; // audio
    size_t headerSize = 0;
    size_t payloadSize = 0;
    size_t blockSize() const { return headerSize + payloadSize; }
};

// Appends one block (header and payload) to `out`; false when a field does not fit.
bool appendKeyFrame(std::vector<uint8_t>& out, uint8_t codec, uint8_t frameRate, int width,
                    int height, uint32_t time, const uint8_t* payload, size_t size);
bool appendOtherFrame(std::vector<uint8_t>& out, const uint8_t* payload, size_t size);
bool appendAudio(std::vector<uint8_t>& out, uint8_t codec, uint8_t sampleRateK,
                 const uint8_t* payload, size_t size);

enum class ParseResult { Ok, NeedMore, Invalid };

// Reads the header at `data`. Ok: `info` describes a block whose header is complete (the
// payload may still be missing: compare info.blockSize() with `size`). NeedMore: the header
// itself is cut. Invalid: no block starts here (a corrupt or foreign byte).
ParseResult parseHeader(const uint8_t* data, size_t size, BlockInfo& info);

// Position of the next start code 00 00 01 followed by a block kind at or after `from`, or
// `size` when there is none.
size_t findNextBlock(const uint8_t* data, size_t size, size_t from);

} // namespace DeviceMedia
