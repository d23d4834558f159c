// Reads arbitrary bytes as device media blocks: the header parser on every offset the scanner
// stops at, and the stream cutter fed in chunks whose sizes the input chooses. Nothing may
// crash, and every block taken must be one that the parser reads whole, with no byte lost.
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "platform/mediaformat/DeviceMediaBlock.h"
#include "platform/mediaformat/StreamBuffer.h"

using namespace DeviceMedia;

namespace {

constexpr size_t kCapacity = 1 << 16;

void check(bool condition)
{
    if (!condition)
        abort();
}

void parseEveryCandidate(const uint8_t* data, size_t size)
{
    for (size_t at = findNextBlock(data, size, 0); at < size;
         at = findNextBlock(data, size, at + 1)) {
        BlockInfo info;
        const ParseResult result = parseHeader(data + at, size - at, info);
        if (result == ParseResult::Ok)
            check(info.headerSize == kKeyHeaderSize || info.headerSize == kOtherHeaderSize);
    }
}

void cutInChunks(const uint8_t* data, size_t size)
{
    if (size == 0)
        return;
    // The first byte sets the chunk size, the rest is the stream.
    const size_t chunk = size_t(data[0]) * 97 + 1;
    ++data;
    --size;
    StreamBuffer buffer(kCapacity);
    uint64_t taken = 0;
    uint64_t cleared = 0;
    BlockInfo info;
    std::vector<uint8_t> block;
    for (size_t at = 0; at < size;) {
        const size_t part = std::min({chunk, size - at, buffer.freeSpace()});
        check(buffer.append(data + at, part));
        at += part;
        while (buffer.takeBlock(info, block)) {
            BlockInfo again;
            check(parseHeader(block.data(), block.size(), again) == ParseResult::Ok);
            check(again.blockSize() == block.size() && block.size() <= kCapacity);
            taken += block.size();
        }
        if (buffer.freeSpace() == 0) {
            cleared += buffer.size();
            buffer.clear();
        }
    }
    check(taken + cleared + buffer.droppedBytes() + buffer.size() == size);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    parseEveryCandidate(data, size);
    cutInChunks(data, size);
    return 0;
}
