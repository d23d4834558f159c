#pragma once

#include <cstdint>
#include <vector>

#include "DeviceMediaBlock.h"

enum class ScanResult { Block, NeedMore, Skip };

// Looks at the bytes at `data`. Block: a well-formed block of at most `maxBlock` bytes starts
// there (`info` describes it): its header parses, it is complete and the bytes after it, as far
// as `available` reaches, start the next block. NeedMore: more bytes are needed to tell. Skip:
// no block starts there; `skip` bytes can be dropped before the next candidate.
ScanResult scanBlock(const uint8_t* data, size_t available, size_t maxBlock,
                     DeviceMedia::BlockInfo& info, size_t& skip);

// A device stream's bytes in arrival order (whole blocks or arbitrary chunks), cut into device
// media blocks: the input of a decoding port, and of a recording of a playback stream. A block is
// taken only when its header parses, its payload fits the buffer and the bytes after it (when any
// have arrived) start the next block; anything else is dropped up to the next start code.
class StreamBuffer
{
public:
    explicit StreamBuffer(size_t capacity);

    size_t capacity() const { return m_nCapacity; }
    size_t size() const { return m_data.size() - m_nBegin; }
    size_t freeSpace() const { return m_nCapacity - size(); }

    // False (and nothing kept) when the bytes do not fit.
    bool append(const uint8_t* data, size_t size);
    void clear();

    // Moves the next complete block (header and payload) into `block`; false when none is
    // complete yet.
    bool takeBlock(DeviceMedia::BlockInfo& info, std::vector<uint8_t>& block);
    // The whole video blocks waiting at the front, and how many of them come before the last
    // key block among them (0 when none is a key block).
    struct WaitingPictures {
        int count = 0;
        int beforeLastKey = 0;
    };
    WaitingPictures waitingPictures() const;
    uint64_t droppedBytes() const { return m_nDropped; }

private:
    void drop(size_t bytes);

    std::vector<uint8_t> m_data;
    size_t m_nBegin = 0;
    size_t m_nCapacity;
    uint64_t m_nDropped = 0;
};
