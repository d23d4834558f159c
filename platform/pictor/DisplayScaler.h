#pragma once

#include <memory>
#include <vector>

#include <QImage>

#include "I420Planes.h"
#include "Pictor.h"
#include "ShownPicture.h"

class Picture;
struct SwsContext;

// Brings the shown part of a picture to the window's size, once per picture: the planes are
// quartered (bilinear, at each block's centre) or halved (box) while they stay at least that
// size, then brought the rest of the way down by taking the nearest samples. The window turns
// those planes into RGB as it paints. A picture smaller than the window is enlarged by swscale
// (bilinear) into an RGB image here. Planes and images are reused once the window has let go
// of them.
class DisplayScaler
{
public:
    DisplayScaler() = default;
    ~DisplayScaler();
    DisplayScaler(const DisplayScaler&) = delete;
    DisplayScaler& operator=(const DisplayScaler&) = delete;

    // `region` in 1/8192 of the picture; null when the enlarging fails.
    ShownPicture prepare(const std::shared_ptr<const Picture>& picture, const PICTOR_RECT& region,
                         const QSize& size);

private:
    void reduce(ShownPicture& shown, const QSize& size);
    void pickNearest(ShownPicture& shown, int width, int height);
    std::shared_ptr<I420Buffer> freeBuffer();
    QImage enlarge(const I420View& view, const QSize& size);
    QImage& freeImage(const QSize& size);

    SwsContext* m_pContext = nullptr;
    // Planes that only this scaler holds are free; a shrinking step reads one and writes another.
    std::vector<std::shared_ptr<I420Buffer>> m_buffers;
    QImage m_images[2];
};

// The whole picture in 1/8192 units.
constexpr PICTOR_RECT kWholePicture{0, 0, 8192, 8192};
