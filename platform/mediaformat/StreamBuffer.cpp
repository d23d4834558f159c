/*
 * Cuts a byte stream into device media blocks held behind a read offset in one vector reserved at
 * the capacity. takeBlock lets scanBlock judge the bytes at the offset, drops and counts false
 * starts, and copies out whole blocks. The vector is cleared once everything is consumed.
 */
#include "StreamBuffer.h"

using namespace DeviceMedia;

namespace {

constexpr size_t kStartCodeTail = 3; // a start code may begin in the last bytes seen so far

} // namespace

StreamBuffer::StreamBuffer(size_t capacity) : m_nCapacity(capacity)
{
    m_data.reserve(capacity);
}

bool StreamBuffer::append(const uint8_t* data, size_t size)
{
    if (size > freeSpace())
        return false;
    // Consumed bytes are erased only when new bytes would outgrow the reserve. For example, with
    // capacity 100, offset 60, 90 stored and 50 arriving, 30 are kept, giving 80 after the append.
    if (m_nBegin > 0 && m_data.size() + size > m_data.capacity()) {
        m_data.erase(m_data.begin(), m_data.begin() + m_nBegin);
        m_nBegin = 0;
    }
    m_data.insert(m_data.end(), data, data + size);
    return true;
}

void StreamBuffer::clear()
{
    m_data.clear();
    m_nBegin = 0;
}

void StreamBuffer::drop(size_t bytes)
{
    m_nBegin += bytes;
    m_nDropped += bytes;
    if (m_nBegin == m_data.size())
        clear();
}

bool StreamBuffer::takeBlock(BlockInfo& info, std::vector<uint8_t>& block)
{
    for (;;) {
        const uint8_t* data = m_data.data() + m_nBegin;
        size_t skip = 0;
        // A Skip drops bytes and scans again, so one call can discard several stretches.
        switch (scanBlock(data, size(), m_nCapacity, info, skip)) {
        case ScanResult::NeedMore:
            return false;
        case ScanResult::Skip:
            drop(skip);
            break;
        case ScanResult::Block:
            block.assign(data, data + info.blockSize());
            m_nBegin += info.blockSize();
            if (m_nBegin == m_data.size())
                clear();
            return true;
        }
    }
}

StreamBuffer::WaitingPictures StreamBuffer::waitingPictures() const
{
    WaitingPictures waiting;
    const uint8_t* data = m_data.data() + m_nBegin;
    size_t left = size();
    BlockInfo info;
    // Uses parseHeader alone, without scanBlock's size limit or following-block check. For
    // example, Other, Key, Audio, Other, Key gives count 4 and beforeLastKey 3.
    while (parseHeader(data, left, info) == ParseResult::Ok && info.blockSize() <= left) {
        if (info.kind == BlockKind::KeyFrame)
            waiting.beforeLastKey = waiting.count;
        if (info.kind != BlockKind::Audio)
            ++waiting.count;
        data += info.blockSize();
        left -= info.blockSize();
    }
    return waiting;
}

ScanResult scanBlock(const uint8_t* data, size_t available, size_t maxBlock, BlockInfo& info,
                     size_t& skip)
{
    if (available == 0)
        return ScanResult::NeedMore;
    const ParseResult result = parseHeader(data, available, info);
    if (result == ParseResult::NeedMore)
        return ScanResult::NeedMore;
    if (result == ParseResult::Invalid) {
        // With no later candidate, all but the last kStartCodeTail bytes go; three or fewer bytes
        // wait.
        const size_t next = findNextBlock(data, available, 1);
        if (next < available)
            skip = next;
        else if (available > kStartCodeTail)
            skip = available - kStartCodeTail;
        else
            return ScanResult::NeedMore;
        return ScanResult::Skip;
    }
    const size_t blockSize = info.blockSize();
    // A block larger than the buffer could never complete, so its start code counts as false.
    if (blockSize > maxBlock) {
        skip = 1;
        return ScanResult::Skip;
    }
    if (available < blockSize)
        return ScanResult::NeedMore;
    BlockInfo following;
    // NeedMore from the following header is accepted; only bytes that surely start no block reject
    // this one.
    if (available > blockSize &&
        parseHeader(data + blockSize, available - blockSize, following) == ParseResult::Invalid) {
        skip = 1;
        return ScanResult::Skip;
    }
    return ScanResult::Block;
}
