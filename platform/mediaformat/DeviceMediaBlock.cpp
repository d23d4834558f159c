/*
 * Writes and reads device media block headers. Each append function checks that every field fits
 * its width, then adds the start code, the kind byte, the little-endian fields and the payload to
 * the vector. parseHeader checks the bytes present so far and fills a BlockInfo. findNextBlock
 * scans for the next possible start, so a reader can resynchronise after damage.
 */
#include "DeviceMediaBlock.h"

namespace DeviceMedia {

namespace {

// Writes the least significant byte first: value 0x123456 with 3 bytes appends 56 34 12.
void putLE(std::vector<uint8_t>& out, uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(uint8_t(value >> (8 * i)));
}

// Reads back in the same order: bytes 56 34 12 give 0x123456.
uint32_t getLE(const uint8_t* data, int bytes)
{
    uint32_t value = 0;
    for (int i = bytes - 1; i >= 0; --i)
        value = (value << 8) | data[i];
    return value;
}

void putStart(std::vector<uint8_t>& out, BlockKind kind)
{
    out.insert(out.end(), {0, 0, 1, uint8_t(kind)});
}

bool isKind(uint8_t byte)
{
    return byte == uint8_t(BlockKind::KeyFrame) || byte == uint8_t(BlockKind::OtherFrame) ||
           byte == uint8_t(BlockKind::Audio);
}

} // namespace

bool appendKeyFrame(std::vector<uint8_t>& out, uint8_t codec, uint8_t frameRate, int width,
                    int height, uint32_t time, const uint8_t* payload, size_t size)
{
    // Nothing is appended when a check fails, so out stays as it was.
    if (size > kMaxVideoPayload || width < 0 || height < 0 || width > kMaxDimension ||
        height > kMaxDimension || codec > 0x0F)
        return false;
    putStart(out, BlockKind::KeyFrame);
    out.push_back(codec);
    out.push_back(frameRate);
    // Width and height share 24 bits: 1920 by 1080 packs to 0x438780, written as 80 87 43.
    putLE(out, uint32_t(width) | (uint32_t(height) << 12), 3);
    putLE(out, time, 4);
    putLE(out, uint32_t(size), 3);
    out.insert(out.end(), payload, payload + size);
    return true;
}

bool appendOtherFrame(std::vector<uint8_t>& out, const uint8_t* payload, size_t size)
{
    if (size > kMaxVideoPayload)
        return false;
    putStart(out, BlockKind::OtherFrame);
    putLE(out, uint32_t(size), 3);
    out.push_back(0);
    out.insert(out.end(), payload, payload + size);
    return true;
}

bool appendAudio(std::vector<uint8_t>& out, uint8_t codec, uint8_t sampleRateK,
                 const uint8_t* payload, size_t size)
{
    if (size > kMaxAudioPayload)
        return false;
    putStart(out, BlockKind::Audio);
    out.push_back(codec);
    out.push_back(sampleRateK);
    putLE(out, uint32_t(size), 2);
    out.insert(out.end(), payload, payload + size);
    return true;
}

ParseResult parseHeader(const uint8_t* data, size_t size, BlockInfo& info)
{
    static const uint8_t startCode[3] = {0, 0, 1};
    // Only the bytes present are compared. A wrong byte is Invalid at once, even in a two-byte
    // chunk, while 00 00 alone is NeedMore.
    for (size_t i = 0; i < 3 && i < size; ++i) {
        if (data[i] != startCode[i])
            return ParseResult::Invalid;
    }
    if (size < 4)
        return ParseResult::NeedMore;
    if (!isKind(data[3]))
        return ParseResult::Invalid;

    info = BlockInfo();
    info.kind = BlockKind(data[3]);
    switch (info.kind) {
    case BlockKind::KeyFrame: {
        info.headerSize = kKeyHeaderSize;
        if (size < info.headerSize)
            return ParseResult::NeedMore;
        info.codec = data[4] & 0x0F;
        info.frameRate = data[5];
        const uint32_t size24 = getLE(data + 6, 3);
        info.width = uint16_t(size24 & 0xFFF);
        info.height = uint16_t(size24 >> 12);
        info.time = getLE(data + 9, 4);
        info.payloadSize = getLE(data + 13, 3);
        // The nibble is checked after the fields are read, so info is filled even when Invalid is
        // returned.
        if ((data[4] & 0xF0) != 0)
            return ParseResult::Invalid;
        break;
    }
    case BlockKind::OtherFrame:
        info.headerSize = kOtherHeaderSize;
        if (size < info.headerSize)
            return ParseResult::NeedMore;
        info.payloadSize = getLE(data + 4, 3);
        if (data[7] != 0)
            return ParseResult::Invalid;
        break;
    case BlockKind::Audio:
        info.headerSize = kAudioHeaderSize;
        if (size < info.headerSize)
            return ParseResult::NeedMore;
        info.codec = data[4];
        info.sampleRateK = data[5];
        info.payloadSize = getLE(data + 6, 2);
        break;
    }
    return ParseResult::Ok;
}

size_t findNextBlock(const uint8_t* data, size_t size, size_t from)
{
    // The bound i + 3 < size means a start code cut off at the end is not found; scanBlock then
    // keeps those last bytes for a later scan.
    for (size_t i = from; i + 3 < size; ++i) {
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1 && isKind(data[i + 3]))
            return i;
    }
    return size;
}

} // namespace DeviceMedia
