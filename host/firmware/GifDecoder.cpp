/*
 * Decodes GIF bytes as they arrive, in any split, into a 16-bit-per-pixel DecodedImage the size of
 * the logical screen. feed cuts the input into units of exactly m_nWant bytes, keeping an
 * incomplete unit in m_partial across calls, and handle treats each unit according to m_eState;
 * every reader then names the next state and unit size through next. Image data goes from
 * decodeLzw through putIndex to outputRow, one palette index and one row at a time, in a
 * FrameReader that is kept and reused from frame to frame. LoadGifFile feeds a regular file to the
 * decoder in fixed pieces.
 */
#include "GifDecoder.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "RegularFile.h"

namespace {

constexpr int kMaxCodes = 4096;
constexpr size_t kStackSize = 4097;
constexpr int kNoCode = -1;
// Data sizes above 11 would need codes wider than 12 bits.
constexpr int kMaxLzwDataSize = 11;

// Reads a little-endian 16-bit value, as every GIF word is stored.
uint16_t Word(const uint8_t* bytes)
{
    return uint16_t(bytes[0] | bytes[1] << 8);
}

} // namespace

// Decoding state of the current frame; its tables and buffers are allocated on first use and
// reused by later frames.
struct GifDecoder::FrameReader {
    // LZW state, kept across sub-blocks
    int dataSize = 0;
    int codeSize = 0;
    int codeMask = 0;
    int clearCode = 0;
    int nextCode = 0;
    int previousCode = kNoCode;
    int firstChar = 0;
    int bitCount = 0;
    uint32_t accumulator = 0;
    // prefix and suffix form the LZW dictionary: code c stands for the string of prefix[c]
    // followed by the byte suffix[c]. stack collects one code's bytes last to first.
    std::vector<uint16_t> prefix;
    std::vector<uint8_t> suffix;
    std::vector<uint8_t> stack;

    // rows
    int pass = 0; // 0 not interlaced, else 1..4
    int rowsRemaining = 0;
    int currentRow = 0;
    std::vector<uint8_t> rowBuffer;
    size_t rowEnd = 0;
    size_t writePosition = 0;
    bool rowsComplete = false;

    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    int transparentIndex = 0;
    std::vector<uint8_t> localTable;
    bool hasLocalTable = false;
    bool interlaced = false;
    bool transparent = false;
};

GifDecoder::GifDecoder() = default;
GifDecoder::~GifDecoder() = default;

const DecodedImage* GifDecoder::feed(const uint8_t* data, size_t size)
{
    // Empty input, or input after decoding has ended, changes nothing and only reports the current
    // outcome.
    if (size == 0 || finished())
        return finished() ? result() : nullptr;
    try {
        if (!m_partial.empty()) {
            // Completes the unit left over from the last call before any new whole units are taken
            // from data.
            const size_t take = std::min(size, m_nWant - m_partial.size());
            m_partial.insert(m_partial.end(), data, data + take);
            data += take;
            size -= take;
            if (m_partial.size() < m_nWant)
                return m_pImage.get();
            // Once moved from, m_partial is in no known state, so the next line clears it so that
            // it reads as empty.
            const std::vector<uint8_t> unit = std::move(m_partial);
            m_partial.clear();
            handle(unit.data());
        }
        while (!finished() && size >= m_nWant) {
            const uint8_t* unit = data;
            const size_t used = m_nWant;
            data += used;
            size -= used;
            handle(unit);
        }
        if (finished())
            return result();
        // Keeps the tail shorter than a unit for the next call.
        m_partial.assign(data, data + size);
    } catch (const std::bad_alloc&) {
        m_eState = OutOfMemory;
        return nullptr;
    }
    // Null until the screen descriptor has created the image.
    return m_pImage.get();
}

void GifDecoder::next(State state, size_t want)
{
    m_eState = state;
    m_nWant = want;
}

void GifDecoder::handle(const uint8_t* unit)
{
    switch (m_eState) {
    case Signature:
        if (std::memcmp(unit, "GIF89a", 6) == 0)
            m_nVersion = 89;
        else if (std::memcmp(unit, "GIF87a", 6) == 0)
            m_nVersion = 87;
        else
            return next(Error);
        return next(ScreenDescriptor, 7);
    // The screen descriptor's 7 bytes: width, height, then the packed byte whose top bit announces
    // a global colour table.
    case ScreenDescriptor:
        return readScreen(unit);
    case GlobalColourTable:
        std::copy(unit, unit + m_globalTable.size(), m_globalTable.begin());
        return next(BlockStart);
    case BlockStart:
        return readBlockStart(unit[0]);
    case ImageDescriptor:
        return readImageDescriptor(unit);
    case LocalColourTable:
        std::copy(unit, unit + m_nWant, m_pFrame->localTable.begin());
        return next(LzwStart);
    case LzwStart:
        return startLzw(unit[0]);
    case LzwData:
        // A sub-block has just been decoded, so the next unit is the length byte of the following
        // sub-block.
        return decodeLzw(unit, m_nWant) ? next(SubBlockLength) : next(Error);
    case SubBlockLength:
        // A length of zero ends the frame's image data. A graphic control block and a local table
        // apply to one frame only, so both are reset here.
        if (unit[0] != 0)
            return next(LzwData, unit[0]);
        ++m_nImagesDecoded;
        m_pFrame->hasLocalTable = false;
        m_pFrame->transparent = false;
        return next(BlockStart);
    case Extension:
        return readExtension(unit);
    case GraphicControl:
        readGraphicControl(unit);
        return next(BlockLength);
    case BlockLength:
    case CommentBlockLength:
    case LoopBlockLength: {
        // A zero length ends the chain of sub-blocks. Otherwise the body of the given length is
        // read in the state matching the chain.
        if (unit[0] == 0)
            return next(BlockStart);
        const State body = m_eState == BlockLength          ? SkipBlock
                           : m_eState == CommentBlockLength ? CommentBlock
                                                            : LoopBlock;
        return next(body, unit[0]);
    }
    case SkipBlock:
        return next(BlockLength);
    case CommentBlock:
        return next(CommentBlockLength);
    case ApplicationExtension: {
        // An 11-byte application identifier naming the looping extension sends its sub-blocks to
        // readLoopBlock; any other application block is skipped.
        const bool loopExtension = m_nWant >= 11 && (std::memcmp(unit, "NETSCAPE2.0", 11) == 0 ||
                                                     std::memcmp(unit, "ANIMEXTS1.0", 11) == 0);
        return next(loopExtension ? LoopBlockLength : BlockLength);
    }
    case LoopBlock:
        return readLoopBlock(unit);
    case Done:
    case OutOfMemory:
    case Error:
        return;
    }
}

void GifDecoder::readScreen(const uint8_t* unit)
{
    m_nScreenWidth = Word(unit);
    m_nScreenHeight = Word(unit + 2);
    // The product is taken in 64 bits, so 65535 × 65535 cannot overflow before the limit is
    // checked.
    if (uint64_t(m_nScreenWidth) * uint64_t(m_nScreenHeight) > kMaxDecodedPixels)
        return next(Error);
    m_pImage = std::make_unique<DecodedImage>();
    m_pImage->width = m_nScreenWidth;
    m_pImage->height = m_nScreenHeight;
    m_pImage->format = 0;
    // Bytes per row: two per pixel, rounded up to a multiple of 4. For width 5, (10 + 3) & ~3 =
    // 12, which is 6 pixels, the same as the (5 + 1) & ~1 per row allocated below.
    m_pImage->pitch = (2 * m_nScreenWidth + 3) & ~3;
    m_pImage->pixels.assign(size_t((m_nScreenWidth + 1) & ~1) * size_t(m_nScreenHeight), 0);
    if (unit[4] & 0x80) {
        // The table size field n gives 2^(n+1) colours of 3 bytes each: n = 7 gives 3 × 256 = 768
        // bytes.
        m_globalTable.assign(3 * size_t(2 << (unit[4] & 7)), 0);
        return next(GlobalColourTable, m_globalTable.size());
    }
    next(BlockStart);
}

void GifDecoder::readBlockStart(uint8_t byte)
{
    switch (byte) {
    case ';':
        return next(Done);
    case '!':
        return next(Extension, 2);
    case ',':
        return next(ImageDescriptor, 9);
    default:
        // An unknown byte after at least one decoded frame ends decoding with what is there;
        // before any frame, it is an error.
        return next(m_nImagesDecoded > 0 ? Done : Error);
    }
}

void GifDecoder::readImageDescriptor(const uint8_t* unit)
{
    int x = Word(unit);
    int y = Word(unit + 2);
    int width = Word(unit + 4);
    int height = Word(unit + 6);
    const uint8_t flags = unit[8];

    // For the first frame only, a frame larger than the screen, or any GIF87a frame, sets the
    // screen size and is placed at the origin. The image keeps the size made in readScreen, so
    // outputRow clips to it.
    if (m_nImagesDecoded == 0 &&
        (m_nScreenHeight < height || m_nScreenWidth < width || m_nVersion == 87)) {
        m_nScreenWidth = width;
        m_nScreenHeight = height;
        x = y = 0;
    }
    // A zero width or height stands for the screen's.
    if (width == 0)
        width = m_nScreenWidth;
    if (height == 0)
        height = m_nScreenHeight;
    if (width == 0 || height == 0)
        return next(Error);

    if (!m_pFrame)
        m_pFrame = std::make_unique<FrameReader>();
    FrameReader& frame = *m_pFrame;
    frame.x = x;
    frame.y = y;
    frame.width = width;
    frame.height = height;
    m_nScreenWidth = std::max(m_nScreenWidth, width);
    m_nScreenHeight = std::max(m_nScreenHeight, height);
    // The screen size has just been raised to at least the frame size, so a buffer assigned the
    // screen width always holds a row.
    if (frame.rowBuffer.size() < size_t(width))
        frame.rowBuffer.assign(size_t(m_nScreenWidth), 0);

    frame.interlaced = flags & 0x40;
    frame.pass = frame.interlaced ? 1 : 0;
    frame.currentRow = 0;
    frame.rowsRemaining = height;
    frame.rowEnd = size_t(width);
    frame.writePosition = 0;
    frame.rowsComplete = false;

    if (flags & 0x80) {
        // The same table size rule as the global table; a local table only grows, so it keeps the
        // largest size seen.
        const size_t tableBytes = 3 * size_t(2 << (flags & 7));
        if (frame.localTable.size() < tableBytes)
            frame.localTable.assign(tableBytes, 0);
        frame.hasLocalTable = true;
        return next(LocalColourTable, tableBytes);
    }
    if (m_globalTable.empty())
        return next(Error);
    frame.hasLocalTable = false;
    next(LzwStart);
}

void GifDecoder::startLzw(uint8_t dataSize)
{
    // Codes are at most 12 bits and start at dataSize + 1 bits, so larger data sizes are rejected.
    if (dataSize > kMaxLzwDataSize)
        return next(Error);
    FrameReader& frame = *m_pFrame;
    frame.dataSize = dataSize;
    // For data size 8: clear code 256, end code 257, first free code 258, codes 9 bits wide with
    // mask 511.
    frame.clearCode = 1 << dataSize;
    frame.nextCode = frame.clearCode + 2;
    frame.previousCode = kNoCode;
    frame.codeSize = dataSize + 1;
    frame.codeMask = (1 << frame.codeSize) - 1;
    frame.bitCount = 0;
    frame.accumulator = 0;
    if (frame.prefix.empty()) {
        frame.prefix.assign(kMaxCodes, 0);
        frame.suffix.assign(kStackSize, 0);
        frame.stack.reserve(kStackSize);
    }
    // The root codes stand for themselves.
    for (int i = 0; i < frame.clearCode; ++i)
        frame.suffix[size_t(i)] = uint8_t(i);
    next(SubBlockLength);
}

void GifDecoder::readExtension(const uint8_t* unit)
{
    const uint8_t label = unit[0];
    const uint8_t length = unit[1];
    // An extension whose first sub-block is empty has no body.
    if (length == 0)
        return next(BlockStart);
    switch (label) {
    case 0xF9:
        return next(GraphicControl, length);
    case 0xFE:
        return next(CommentBlock, length);
    case 0xFF:
        return next(ApplicationExtension, length);
    default:
        return next(SkipBlock, length);
    }
}

void GifDecoder::readGraphicControl(const uint8_t* unit)
{
    if (!m_pFrame)
        m_pFrame = std::make_unique<FrameReader>();
    // Only the bytes the block really holds are read.
    m_pFrame->transparent = m_nWant >= 4 && (unit[0] & 1);
    if (m_pFrame->transparent)
        m_pFrame->transparentIndex = unit[3];
    if (m_nWant >= 3)
        m_nFrameDelayMs = Word(unit + 1) * 10;
}

void GifDecoder::readLoopBlock(const uint8_t* unit)
{
    // Sub-block 1 carries the loop count; sub-block 2 is accepted and ignored; any other is an
    // error.
    switch (unit[0] & 7) {
    case 1:
        if (m_nWant >= 3)
            m_nLoopCount = Word(unit + 1);
        break;
    case 2:
        break;
    default:
        return next(Error);
    }
    next(LoopBlockLength);
}

bool GifDecoder::decodeLzw(const uint8_t* data, size_t size)
{
    FrameReader& frame = *m_pFrame;
    // Codes after the frame's last row are read but ignored.
    if (frame.rowsComplete)
        return true;
    for (size_t i = 0; i < size; ++i) {
        // Bytes fill the accumulator from its low end, and codes are taken least significant bit
        // first.
        frame.accumulator |= uint32_t(data[i]) << frame.bitCount;
        frame.bitCount += 8;
        while (frame.bitCount >= frame.codeSize) {
            int code = int(frame.accumulator & uint32_t(frame.codeMask));
            frame.accumulator >>= frame.codeSize;
            frame.bitCount -= frame.codeSize;

            if (code == frame.clearCode) {
                frame.codeSize = frame.dataSize + 1;
                frame.codeMask = (1 << frame.codeSize) - 1;
                frame.nextCode = frame.clearCode + 2;
                frame.previousCode = kNoCode;
                continue;
            }
            // The end code is accepted only once every row of the frame is out.
            if (code == frame.clearCode + 1)
                return frame.rowsRemaining == 0;
            if (code >= kMaxCodes)
                return false;
            if (frame.previousCode == kNoCode) {
                // The first code after a clear adds no dictionary entry and is written as it
                // stands.
                frame.previousCode = frame.firstChar = code;
                if (!putIndex(frame.suffix[size_t(code)]))
                    return true;
                continue;
            }

            const int codeRead = code;
            frame.stack.clear();
            // A code not yet in the dictionary stands for the previous string followed by its own
            // first byte.
            if (code >= frame.nextCode) {
                frame.stack.push_back(uint8_t(frame.firstChar));
                code = frame.previousCode;
            }
            while (code >= frame.clearCode) {
                // A chain that is too long, or a code that is its own prefix, cannot come from
                // valid data and would never end.
                if (frame.stack.size() + 1 >= kStackSize || frame.prefix[size_t(code)] == code)
                    return false;
                frame.stack.push_back(frame.suffix[size_t(code)]);
                code = frame.prefix[size_t(code)];
            }
            frame.firstChar = frame.suffix[size_t(code)];
            frame.stack.push_back(uint8_t(frame.firstChar));
            if (frame.nextCode < kMaxCodes) {
                frame.prefix[size_t(frame.nextCode)] = uint16_t(frame.previousCode);
                frame.suffix[size_t(frame.nextCode)] = uint8_t(frame.firstChar);
                ++frame.nextCode;
                // When the next free code needs one more bit, the width grows: with mask 511 and
                // nextCode 512, the mask becomes 1023 and codes become 10 bits. Growth stops at 12
                // bits.
                if (frame.nextCode % (frame.codeMask + 1) == 0 && frame.nextCode < kMaxCodes &&
                    frame.codeSize < 12) {
                    ++frame.codeSize;
                    frame.codeMask += frame.nextCode;
                }
            }
            frame.previousCode = codeRead;
            // The stack is popped, which writes the bytes first to last.
            while (!frame.stack.empty()) {
                const uint8_t index = frame.stack.back();
                frame.stack.pop_back();
                if (!putIndex(index))
                    return true;
            }
        }
    }
    return true;
}

// Puts one palette index into the row; false once the frame's last row is out.
bool GifDecoder::putIndex(uint8_t index)
{
    FrameReader& frame = *m_pFrame;
    // rowEnd is the frame width, so a full row is written out as soon as it is complete.
    frame.rowBuffer[frame.writePosition++] = index;
    if (frame.writePosition < frame.rowEnd)
        return true;
    outputRow();
    frame.writePosition = 0;
    if (--frame.rowsRemaining > 0)
        return true;
    frame.rowsComplete = true;
    return false;
}

void GifDecoder::outputRow()
{
    FrameReader& frame = *m_pFrame;
    const std::vector<uint8_t>& table = frame.hasLocalTable ? frame.localTable : m_globalTable;
    const size_t colours = table.size() / 3;
    DecodedImage& image = *m_pImage;
    const int outY = frame.y + frame.currentRow;
    // Rows and columns outside the image are dropped. Transparent pixels leave what earlier frames
    // drew there.
    if (outY < image.height) {
        uint16_t* row = image.pixels.data() + size_t(outY) * size_t(image.pitch / 2);
        for (int column = 0; column < frame.width; ++column) {
            const uint8_t index = frame.rowBuffer[size_t(column)];
            const int outX = frame.x + column;
            if (outX >= image.width)
                break;
            if (frame.transparent && index == frame.transparentIndex)
                continue;
            const uint8_t* colour = index < colours ? &table[3 * size_t(index)] : nullptr;
            // An index past the end of the table is drawn black.
            row[outX] = colour ? RgbToPixel16(image.format, colour[0], colour[1], colour[2])
                               : RgbToPixel16(image.format, 0, 0, 0);
        }
    }

    if (!frame.interlaced) {
        ++frame.currentRow;
        return;
    }
    // Interlaced passes 1 to 4 start at rows 0, 4, 2 and 1 and step by 8, 8, 4 and 2. For height
    // 10 the rows come as 0, 8, 4, 2, 6, 1, 3, 5, 7, 9. Pass 5 ends the loop below.
    static constexpr int kStep[] = {1, 8, 8, 4, 2, 1};
    static constexpr int kFirstRow[] = {0, 0, 4, 2, 1, 0};
    frame.currentRow += kStep[frame.pass];
    while (frame.currentRow >= frame.height && frame.pass <= 4) {
        ++frame.pass;
        frame.currentRow = kFirstRow[frame.pass];
    }
}

std::unique_ptr<DecodedImage> LoadGifFile(const char* path, const DecodeGiveUp& giveUp)
{
    // A pipe or a device is no picture, and would hold the reader until someone writes to it.
    FILE* file = path ? OpenRegularStream(path) : nullptr;
    if (!file) {
        fprintf(stderr, "open %s failed\n", path ? path : "");
        return nullptr;
    }
    // Fed piece by piece, which decodes as one feed of the whole file does: a file of any size
    // takes no more memory than its picture, and a piece of codes takes a moment at most.
    GifDecoder decoder;
    const DecodedImage* image = nullptr;
    bool anything = false;
    uint8_t piece[4096];
    // The give-up check runs before each piece is fed, so a request to stop waits for one piece of
    // decoding at most.
    for (size_t got; (got = fread(piece, 1, sizeof piece, file)) > 0;) {
        if (giveUp && giveUp()) {
            fclose(file);
            return nullptr;
        }
        anything = true;
        image = decoder.feed(piece, got);
        if (decoder.finished())
            break;
    }
    fclose(file);
    // A file that gave no bytes, or whose last feed returned no image, yields nothing.
    if (!anything || !image)
        return nullptr;
    return decoder.takeImage();
}
