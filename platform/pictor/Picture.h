#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "ColorSettings.h"

struct AVFrame;

// A decoded picture in 8-bit I420 with video (limited) range, shared by the port's thread, the
// window and captures. It references the decoder's buffer where it can.
class Picture
{
public:
    // Null when the decoded picture cannot be turned into I420.
    static std::shared_ptr<const Picture> make(const AVFrame* decoded, const ColorSettings& colors,
                                               uint32_t time);
    ~Picture();
    Picture(const Picture&) = delete;
    Picture& operator=(const Picture&) = delete;

    int width() const;
    int height() const;
    int64_t index() const;                    // the picture's number in its source
    uint32_t time() const { return m_uTime; } // seconds since 1970, 0 when unknown
    const AVFrame* frame() const { return m_pFrame; }

    // Y, U and V planes back to back without padding; chroma (width + 1) / 2 by
    // (height + 1) / 2.
    size_t i420Size() const;
    void copyI420(uint8_t* out) const;

    // A complete 32-bit BMP file (bottom-up rows).
    size_t bmpSize() const;
    bool writeBmp(uint8_t* out) const;

private:
    explicit Picture(AVFrame* frame, uint32_t time) : m_pFrame(frame), m_uTime(time) {}

    AVFrame* m_pFrame;
    uint32_t m_uTime;
};
