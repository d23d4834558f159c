#pragma once

#include <functional>
#include <memory>

#include "platform/ostrel/Ostrel.h"

class StreamBuffer;

// A device stream that comes without frame records (device playback, in chunks of any size)
// cut into whole video blocks, each with the frame record the device library gives a live
// block: a key frame's record from its own header, the other frames' from their key frame's.
// Frames before the first key frame, audio and blocks of an unknown codec get none.
class StreamFrameRecords
{
public:
    using Take = std::function<void(const OSTREL_FRAME_INFO& frame)>;

    StreamFrameRecords();
    ~StreamFrameRecords();
    StreamFrameRecords(const StreamFrameRecords&) = delete;
    StreamFrameRecords& operator=(const StreamFrameRecords&) = delete;

    // Calls `take` for every video block these bytes complete; frame.pData points into a
    // buffer of this object that stays valid during the call.
    void input(const unsigned char* pData, size_t nLength, const Take& take);
    // Forgets a block begun and the last key frame; the buffer is freed until the next input.
    void reset();

private:
    std::unique_ptr<StreamBuffer> m_pBuffer;
    bool m_bHaveKey = false;
    OSTREL_FRAME_INFO m_keyRecord{};
};
