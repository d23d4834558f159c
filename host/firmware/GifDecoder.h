#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "DecodedImage.h"

// Streaming decoder of GIF87a and GIF89a files into one DecodedImage of the logical screen's
// size in format 0. Every frame is drawn onto that image at its offset, transparent pixels
// left as they were; the image after the last frame is the result.
class GifDecoder
{
public:
    GifDecoder();
    ~GifDecoder();
    GifDecoder(const GifDecoder&) = delete;
    GifDecoder& operator=(const GifDecoder&) = delete;

    // Decodes the next bytes of the file. Returns the image so far (null before the screen
    // descriptor is complete), or null once the data turned out broken.
    const DecodedImage* feed(const uint8_t* data, size_t size);
    std::unique_ptr<DecodedImage> takeImage() { return std::move(m_pImage); }

    int loopCount() const { return m_nLoopCount; }
    int frameDelayMs() const { return m_nFrameDelayMs; }
    // The trailer was read or the data turned out broken: further bytes change nothing.
    bool finished() const
    {
        return m_eState == Done || m_eState == OutOfMemory || m_eState == Error;
    }

private:
    enum State {
        Signature = 0,
        ScreenDescriptor = 1,
        GlobalColourTable = 2,
        BlockStart = 3,
        ImageDescriptor = 4,
        LocalColourTable = 5,
        LzwStart = 7,
        LzwData = 8,
        SubBlockLength = 9,
        Extension = 10,
        GraphicControl = 11,
        BlockLength = 12,
        SkipBlock = 13,
        Done = 14,
        OutOfMemory = 15,
        Error = 16,
        CommentBlockLength = 17,
        ApplicationExtension = 18,
        LoopBlockLength = 19,
        LoopBlock = 20,
        CommentBlock = 21,
    };
    struct FrameReader;

    void handle(const uint8_t* unit);
    void next(State state, size_t want = 1);
    const DecodedImage* result() const { return m_eState == Done ? m_pImage.get() : nullptr; }

    void readScreen(const uint8_t* unit);
    void readBlockStart(uint8_t byte);
    void readImageDescriptor(const uint8_t* unit);
    void startLzw(uint8_t dataSize);
    void readExtension(const uint8_t* unit);
    void readGraphicControl(const uint8_t* unit);
    void readLoopBlock(const uint8_t* unit);
    bool decodeLzw(const uint8_t* data, size_t size);
    bool putIndex(uint8_t index);
    void outputRow();

    State m_eState = Signature;
    size_t m_nWant = 6;
    std::vector<uint8_t> m_partial; // a unit split between two feeds
    std::vector<uint8_t> m_globalTable;
    int m_nScreenWidth = 0;
    int m_nScreenHeight = 0;
    int m_nVersion = 0;
    int m_nImagesDecoded = 0;
    int m_nLoopCount = -2;
    int m_nFrameDelayMs = 0;
    size_t m_nBlockLength = 0;
    std::unique_ptr<FrameReader> m_pFrame;
    std::unique_ptr<DecodedImage> m_pImage;
};

// Decodes the GIF file at `path` (8-bit path); null when it cannot be opened, is empty or
// broken before its pictures are complete, or when `giveUp` turns true on the way. The file
// is read piece by piece up to its trailer, never held whole.
std::unique_ptr<DecodedImage> LoadGifFile(const char* path, const DecodeGiveUp& giveUp = {});
