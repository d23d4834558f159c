/*
 * Appends GIF blocks to a single byte array in the order the caller asks for them, and nothing
 * checks that order. Each method writes one block in its on-disk layout. image passes its indices
 * through interlacedRows when needed and then literalLzw. slowFrames uses longStringLzw instead.
 * Both coders pack codes with BitWriter, and appendSubBlocks splits the coded data into sized
 * blocks.
 */
#include "GifBuilder.h"

namespace {

// Size bits of a colour table's flags: the table holds 2 << bits colours.
int tableBits(int colours)
{
    // Finds the smallest number of bits whose table fits the colours. For 5 colours: 2 < 5, then 4
    // < 5, then 8 is enough, giving 2 bits and a table of 8.
    int bits = 0;
    while ((2 << bits) < colours)
        ++bits;
    return bits;
}

class BitWriter
{
public:
    void put(int code, int width)
    {
        // Codes are packed least significant bit first. At most 7 bits wait in the accumulator, so
        // a 12-bit code still fits in 32 bits.
        m_nAccumulator |= quint32(code) << m_nBits;
        m_nBits += width;
        while (m_nBits >= 8) {
            m_bytes.append(char(m_nAccumulator & 0xFF));
            m_nAccumulator >>= 8;
            m_nBits -= 8;
        }
    }
    QByteArray finish()
    {
        // A final partial byte is written with its unused high bits as zero.
        if (m_nBits > 0)
            m_bytes.append(char(m_nAccumulator & 0xFF));
        return m_bytes;
    }

private:
    QByteArray m_bytes;
    quint32 m_nAccumulator = 0;
    int m_nBits = 0;
};

QByteArray literalLzw(const QByteArray& indices, int dataSize, bool endCode)
{
    const int clear = 1 << dataSize;
    const int width = dataSize + 1;
    // After a clear each literal but the first adds a table entry; stopping short of
    // 2 * clear entries keeps the code width fixed.
    const int literalsPerClear = qMax(1, clear - 2);
    BitWriter writer;
    for (int i = 0; i < indices.size(); ++i) {
        // A clear code starts each group, including the first.
        if (i % literalsPerClear == 0)
            writer.put(clear, width);
        writer.put(quint8(indices[i]), width);
    }
    if (endCode)
        writer.put(clear + 1, width);
    return writer.finish();
}

// `pixels` indices of colour 0 in data size 2: after the first literal, each code is the one
// the decoder is about to add, a string one longer than the last; once the table is full, the
// longest string again and again.
QByteArray longStringLzw(qint64 pixels)
{
    constexpr int kClear = 4;
    constexpr int kMaxCodes = 4096;
    BitWriter writer;
    int width = 3;
    // The first literal puts a single 0 in the decoder's table.
    writer.put(kClear, width);
    writer.put(0, width);
    qint64 written = 1;
    int nextCode = kClear + 2;
    int length = 1;
    // The last code may decode to more than pixels indices.
    while (written < pixels) {
        if (nextCode < kMaxCodes) {
            // Code k stands for k - 4 zeros: 6 for two, 7 for three, and so on. Each code is the
            // entry the decoder is about to add, which it builds from the previous string and its
            // first index.
            writer.put(nextCode, width);
            written += ++length;
            // The width grows when the next code reaches a power of two, from 3 bits at code 8 up
            // to 12 bits. It stops at 12, where the table ends.
            if (++nextCode == (1 << width) && width < 12)
                ++width;
        } else {
            // With the table full and no clear code, 4095 stays the longest string and is
            // repeated.
            writer.put(kMaxCodes - 1, width);
            written += length;
        }
    }
    return writer.finish();
}

// Rows in the order an interlaced frame stores them: every 8th from 0, every 8th from 4,
// every 4th from 2, every 2nd from 1.
QByteArray interlacedRows(const QByteArray& indices, int width, int height)
{
    QByteArray stored;
    // For a height of 10, rows are stored as 0, 8, 4, 2, 6, 1, 3, 5, 7, 9.
    for (const auto& [first, step] : {std::pair{0, 8}, {4, 8}, {2, 4}, {1, 2}})
        for (int row = first; row < height; row += step)
            stored.append(indices.mid(row * width, width));
    return stored;
}

} // namespace

GifBuilder& GifBuilder::screen(int width, int height, const QVector<Colour>& globalTable)
{
    appendWord(width);
    appendWord(height);
    // The global-table flag goes with the size bits; an empty table leaves the flags at 0.
    const int flags = globalTable.isEmpty() ? 0 : 0x80 | tableBits(globalTable.size());
    // The background index and aspect byte are both written as 0.
    m_bytes.append(char(flags)).append('\0').append('\0');
    appendTable(globalTable);
    return *this;
}

GifBuilder& GifBuilder::graphicControl(int transparentIndex, int delayCs, int length)
{
    QByteArray body;
    body.append(char(transparentIndex >= 0 ? 1 : 0));
    // The delay goes out little-endian, and a negative transparentIndex clears the transparency
    // flag and writes index 0.
    body.append(char(delayCs & 0xFF)).append(char(delayCs >> 8));
    body.append(char(qMax(transparentIndex, 0)));
    // length is written as the block's size, but at most the four body bytes follow. Any length
    // other than 4 therefore gives a block whose size and content disagree.
    m_bytes.append("\x21\xF9").append(char(length)).append(body.left(length)).append('\0');
    return *this;
}

GifBuilder& GifBuilder::loopExtension(int kind, int loopCount)
{
    m_bytes.append("\x21\xFF\x0B"
                   "NETSCAPE2.0\x03");
    // The kind and the little-endian loop count follow the application identifier, in one
    // sub-block of three bytes.
    m_bytes.append(char(kind)).append(char(loopCount & 0xFF)).append(char(loopCount >> 8));
    m_bytes.append('\0');
    return *this;
}

GifBuilder& GifBuilder::comment(const QByteArray& text)
{
    m_bytes.append("\x21\xFE");
    appendSubBlocks(text);
    return *this;
}

GifBuilder& GifBuilder::image(const Frame& frame)
{
    m_bytes.append(',');
    appendWord(frame.x);
    appendWord(frame.y);
    appendWord(frame.width);
    appendWord(frame.height);
    int flags = frame.interlaced ? 0x40 : 0;
    if (!frame.localTable.isEmpty())
        flags |= 0x80 | tableBits(frame.localTable.size());
    m_bytes.append(char(flags));
    appendTable(frame.localTable);
    m_bytes.append(char(frame.dataSize));
    const QByteArray stored =
        frame.interlaced ? interlacedRows(frame.indices, frame.width, frame.height) : frame.indices;
    appendSubBlocks(literalLzw(stored, frame.dataSize, frame.endCode));
    return *this;
}

GifBuilder& GifBuilder::slowFrames(int width, int height, int bytes)
{
    screen(width, height, {{255, 0, 0}, {0, 0, 255}});
    // The frame is built once, in a builder with no signature, so its bytes can be copied many
    // times.
    GifBuilder frame("");
    frame.m_bytes.append(',');
    frame.appendWord(0);
    frame.appendWord(0);
    frame.appendWord(width);
    frame.appendWord(height);
    // Flags 0 mean no local table and no interlace, and data size 2 matches the clear code 4 in
    // longStringLzw.
    frame.m_bytes.append('\0').append('\x02');
    frame.appendSubBlocks(longStringLzw(qint64(width) * height));
    // Frames are added only while another one still fits under bytes, so the file may stay short
    // of it. It gets no frame at all if even one would pass bytes.
    while (m_bytes.size() + frame.m_bytes.size() < bytes)
        m_bytes.append(frame.m_bytes);
    return trailer();
}

GifBuilder& GifBuilder::raw(const QByteArray& bytes)
{
    m_bytes.append(bytes);
    return *this;
}

void GifBuilder::appendWord(int value)
{
    // Writes the low byte first, keeping only 16 bits.
    m_bytes.append(char(value & 0xFF)).append(char((value >> 8) & 0xFF));
}

void GifBuilder::appendTable(const QVector<Colour>& table)
{
    if (table.isEmpty())
        return;
    // The table is padded with black up to the size its flags declare. For 3 colours that is 2 <<
    // 1 = 4 entries, the last one black.
    const int colours = 2 << tableBits(table.size());
    for (int i = 0; i < colours; ++i) {
        const Colour colour = i < table.size() ? table[i] : Colour{0, 0, 0};
        m_bytes.append(char(colour.red)).append(char(colour.green)).append(char(colour.blue));
    }
}

void GifBuilder::appendSubBlocks(const QByteArray& data)
{
    // Splits the data into blocks of up to 255 bytes, each led by its size. 300 bytes become 255
    // and 45, followed by the zero terminator.
    for (int at = 0; at < data.size(); at += 255) {
        const QByteArray block = data.mid(at, 255);
        m_bytes.append(char(block.size())).append(block);
    }
    m_bytes.append('\0');
}
