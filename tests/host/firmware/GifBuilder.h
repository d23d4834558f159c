#pragma once

#include <QByteArray>
#include <QVector>

// Builds GIF files block by block, damaged ones included. Pixel data is LZW-coded with
// literal codes only, a clear code before the code width would grow.
class GifBuilder
{
public:
    struct Colour {
        quint8 red, green, blue;
    };
    struct Frame {
        int x = 0;
        int y = 0;
        int width = 0;
        int height = 0;
        QByteArray indices; // row by row, in display order
        QVector<Colour> localTable;
        bool interlaced = false;
        int dataSize = 2;
        bool endCode = true;
    };

    explicit GifBuilder(const char* signature = "GIF89a") : m_bytes(signature) {}

    GifBuilder& screen(int width, int height, const QVector<Colour>& globalTable = {});
    GifBuilder& graphicControl(int transparentIndex, int delayCs, int length = 4);
    GifBuilder& loopExtension(int kind, int loopCount);
    GifBuilder& comment(const QByteArray& text);
    GifBuilder& image(const Frame& frame);
    // Frames of the whole screen (`width` x `height`, a global table of two colours) in one
    // colour, until the file is about `bytes` long. Each is coded with the longest strings LZW
    // allows, so a frame of a few kilobytes decodes to millions of pixels: the file is slow to
    // decode.
    GifBuilder& slowFrames(int width, int height, int bytes);
    GifBuilder& raw(const QByteArray& bytes);
    GifBuilder& trailer() { return raw(";"); }

    QByteArray bytes() const { return m_bytes; }

private:
    void appendWord(int value);
    void appendTable(const QVector<Colour>& table);
    void appendSubBlocks(const QByteArray& data);

    QByteArray m_bytes;
};
