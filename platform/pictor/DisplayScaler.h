#pragma once

#include <QImage>

#include "I420Planes.h"
#include "Pictor.h"

class Picture;
struct SwsContext;

// Turns the shown part of a picture into an image of the window's size, once per picture: the
// planes are quartered (bilinear, at each block's centre) or halved (box) while they stay at
// least that size, brought the rest of the way down by taking the nearest samples (or enlarged
// by swscale, bilinear), and turned into RGB in one unscaled pass. The images are reused once
// the window has let go of them.
class DisplayScaler
{
public:
    DisplayScaler() = default;
    ~DisplayScaler();
    DisplayScaler(const DisplayScaler&) = delete;
    DisplayScaler& operator=(const DisplayScaler&) = delete;

    // `region` in 1/8192 of the picture; a null image when the conversion fails.
    QImage scale(const Picture& picture, const PICTOR_RECT& region, const QSize& size);

private:
    I420View reduce(I420View view, const QSize& size);
    QImage& freeImage(const QSize& size);

    SwsContext* m_pContext = nullptr;
    I420Buffer m_shrunk[2]; // one shrinking step reads one, writes the other
    I420Buffer m_picked;
    QImage m_images[2];
};

// The whole picture in 1/8192 units.
constexpr PICTOR_RECT kWholePicture{0, 0, 8192, 8192};
