#pragma once

#include <QImage>

#include "Pictor.h"

class Picture;
struct SwsContext;

// Turns the shown part of a picture into an image of the window's size.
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
    SwsContext* m_pContext = nullptr;
};

// The whole picture in 1/8192 units.
constexpr PICTOR_RECT kWholePicture{0, 0, 8192, 8192};
