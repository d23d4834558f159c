/*
 * Converts device block headers into frame descriptions and back. describe remembers the codec,
 * rate, size and time of the last accepted key frame, gives them to the pictures after it and
 * numbers each accepted picture; toFrame adds the payload. appendFrameAsBlock goes the other way,
 * choosing the audio, key or other-frame block writer by the frame's kind and key flag.
 */
#include "BlockSequence.h"

extern "C" {
#include <libavcodec/codec_id.h>
}

using namespace DeviceMedia;

namespace {

int codecIdOfNibble(uint8_t nibble)
{
    switch (nibble) {
    case CODEC_H264:
        return AV_CODEC_ID_H264;
    case CODEC_H265:
        return AV_CODEC_ID_HEVC;
    default:
        return AV_CODEC_ID_NONE;
    }
}

} // namespace

bool BlockSequence::describe(const BlockInfo& info, EncodedFrame& frame)
{
    frame = EncodedFrame();
    if (info.kind == BlockKind::Audio) {
        frame.kind = EncodedFrame::Kind::Audio;
        frame.audioCodec = info.codec;
        frame.sampleRate = sampleRateOf(info.sampleRateK);
        // Audio touches neither the key state nor the picture index.
        return (info.codec == AUDIO_G711A || info.codec == AUDIO_G711U) && frame.sampleRate > 0;
    }
    if (info.kind == BlockKind::KeyFrame) {
        const int codecId = codecIdOfNibble(info.codec);
        // A refused key frame leaves the previous key's values in place.
        if (codecId == AV_CODEC_ID_NONE || info.width == 0 || info.height == 0)
            return false;
        m_bHaveKey = true;
        m_nCodecId = codecId;
        m_nFrameRate = info.frameRate;
        m_nWidth = info.width;
        m_nHeight = info.height;
        m_uKeyTime = info.time;
        m_nSinceKey = 0;
    } else if (!m_bHaveKey) {
        return false;
    } else {
        ++m_nSinceKey;
    }
    frame.codecId = m_nCodecId;
    frame.key = info.kind == BlockKind::KeyFrame;
    frame.frameRate = m_nFrameRate;
    frame.width = m_nWidth;
    frame.height = m_nHeight;
    // Time grows by one per frameRate pictures after the key, in whole steps: at 25 fps the 60th
    // picture after a key at time 1000 gets 1002. A key time or frame rate of 0 keeps the key's
    // time.
    frame.time = m_uKeyTime == 0 || m_nFrameRate == 0
                     ? m_uKeyTime
                     : m_uKeyTime + uint32_t(m_nSinceKey / m_nFrameRate);
    // Only pictures accepted here are counted; reset leaves the count running.
    frame.index = m_nNextIndex++;
    return true;
}

bool BlockSequence::toFrame(const BlockInfo& info, const uint8_t* block, EncodedFrame& frame)
{
    const uint8_t* payload = block + info.headerSize;
    if (info.kind != BlockKind::Audio && !isAnnexB(payload, info.payloadSize))
        return false;
    if (!describe(info, frame))
        return false;
    frame.payload.assign(payload, payload + info.payloadSize);
    return true;
}

void BlockSequence::reset()
{
    // Only the key flag is cleared; the stored values stay until the next key frame overwrites
    // them.
    m_bHaveKey = false;
}

bool BlockSequence::isAnnexB(const uint8_t* payload, size_t size)
{
    // A three-byte 00 00 01 or four-byte 00 00 00 01 start code.
    if (size >= 3 && payload[0] == 0 && payload[1] == 0 && payload[2] == 1)
        return true;
    return size >= 4 && payload[0] == 0 && payload[1] == 0 && payload[2] == 0 && payload[3] == 1;
}

int BlockSequence::sampleRateOf(uint8_t rateCode)
{
    // The talk path marks 8000 and 16000 Hz with the codes 2 and 4; devices give kHz.
    if (rateCode == 2)
        return 8000;
    if (rateCode == 4)
        return 16000;
    // Codes 2 and 4 lie below this range, so they are never read as 2 or 4 kHz.
    if (rateCode >= 8 && rateCode <= 48)
        return rateCode * 1000;
    return 0;
}

bool appendFrameAsBlock(std::vector<uint8_t>& out, const EncodedFrame& frame)
{
    const uint8_t* data = frame.payload.data();
    const size_t size = frame.payload.size();
    if (!frame.isVideo()) {
        // The reverse of sampleRateOf: 16000 Hz gives 16, which sampleRateOf reads back as 16000.
        const uint8_t rateK = uint8_t(frame.sampleRate / 1000);
        return appendAudio(out, frame.audioCodec, rateK, data, size);
    }
    if (!frame.key)
        return appendOtherFrame(out, data, size);
    uint8_t nibble;
    if (frame.codecId == AV_CODEC_ID_H264)
        nibble = CODEC_H264;
    else if (frame.codecId == AV_CODEC_ID_HEVC)
        nibble = CODEC_H265;
    else
        return false;
    return appendKeyFrame(out, nibble, uint8_t(frame.frameRate), frame.width, frame.height,
                          frame.time, data, size);
}
