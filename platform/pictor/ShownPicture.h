#pragma once

#include <memory>

#include <QImage>

#include "I420Planes.h"

// A picture made ready for its window on the port's thread: planes of the window's size, turned
// into RGB as the window paints, or an RGB image where the picture had to be enlarged.
struct ShownPicture {
    I420View planes;                   // empty when `image` is set
    std::shared_ptr<const void> owner; // keeps the planes' memory while they are shown
    QImage image;

    bool isNull() const { return planes.width == 0 && image.isNull(); }
    QSize size() const
    {
        return image.isNull() ? QSize(planes.width, planes.height) : image.size();
    }
};
