#include "StreamFrameRecords.h"

#include <algorithm>
#include <vector>

#include "platform/mediaformat/DeviceMediaBlock.h"
#include "platform/mediaformat/StreamBuffer.h"

using namespace DeviceMedia;

namespace {

// As much as a decoding port takes of a main stream: larger blocks are no picture anyway.
constexpr size_t kCapacity = 4096000;

// The frame record's encode type of a key frame's codec nibble, 0 when there is none.
int encodeTypeOf(uint8_t nibble)
{
    switch (nibble) {
    case CODEC_H264:
        return OSTREL_ENCODE_H264;
    case CODEC_H265:
        return OSTREL_ENCODE_H265;
    default:
        return 0;
    }
}

} // namespace

StreamFrameRecords::StreamFrameRecords() = default;
StreamFrameRecords::~StreamFrameRecords() = default;

void StreamFrameRecords::input(const unsigned char* pData, size_t nLength, const Take& take)
{
    if (!m_pBuffer)
        m_pBuffer = std::make_unique<StreamBuffer>(kCapacity);
    BlockInfo info;
    std::vector<uint8_t> block;
    size_t done = 0;
    while (done < nLength) {
        const size_t part = std::min(m_pBuffer->freeSpace(), nLength - done);
        m_pBuffer->append(pData + done, part);
        done += part;
        while (m_pBuffer->takeBlock(info, block)) {
            if (info.kind == BlockKind::KeyFrame) {
                m_keyRecord.nEncodeType = encodeTypeOf(info.codec);
                m_keyRecord.nFrameRate = info.frameRate;
                m_keyRecord.nWidth = info.width;
                m_keyRecord.nHeight = info.height;
                m_bHaveKey = m_keyRecord.nEncodeType != 0;
            }
            if (info.kind == BlockKind::Audio || !m_bHaveKey)
                continue;
            OSTREL_FRAME_INFO frame = m_keyRecord;
            frame.nFrameType =
                info.kind == BlockKind::KeyFrame ? OSTREL_FRAME_KEY : OSTREL_FRAME_OTHER;
            frame.pData = block.data();
            frame.nLength = int(block.size());
            take(frame);
        }
        // A full buffer holds no block that could still complete: start afresh.
        if (m_pBuffer->freeSpace() == 0)
            m_pBuffer->clear();
    }
}

void StreamFrameRecords::reset()
{
    m_pBuffer.reset();
    m_bHaveKey = false;
}
