#pragma once

#include "EncodedFrame.h"
#include "platform/mediaformat/DeviceMediaBlock.h"

// Turns successive device media blocks into frames. A key frame carries codec, frame rate,
// picture size and time; the other frames after it inherit them (their time advancing by the
// frame rate). Blocks that cannot be used are refused: a video codec other than H.264 and
// H.265, a key frame without a picture size, an other frame before any key frame, an audio
// codec or sample rate that is not G.711 at a known rate, a video payload that is not Annex B.
class BlockSequence
{
public:
    // Describes the block in `frame` (all but the payload); false when it cannot be used.
    bool describe(const DeviceMedia::BlockInfo& info, EncodedFrame& frame);
    // describe() and the payload that follows the header in `block`.
    bool toFrame(const DeviceMedia::BlockInfo& info, const uint8_t* block, EncodedFrame& frame);
    // Forgets the last key frame: the next usable picture is a key frame again.
    void reset();

    static bool isAnnexB(const uint8_t* payload, size_t size);
    // Sample rate in Hz of an audio block's rate byte, 0 when unknown.
    static int sampleRateOf(uint8_t rateCode);

private:
    int64_t m_nNextIndex = 0;
    bool m_bHaveKey = false;
    int m_nCodecId = 0;
    int m_nFrameRate = 0;
    int m_nWidth = 0;
    int m_nHeight = 0;
    uint32_t m_uKeyTime = 0;
    int m_nSinceKey = 0;
};

// Appends a frame to `out` in the device block format; false when the frame cannot be written
// there (a codec other than H.264 and H.265, a size that does not fit).
bool appendFrameAsBlock(std::vector<uint8_t>& out, const EncodedFrame& frame);
