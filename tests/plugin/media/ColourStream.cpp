/*
 * Builds ffmpeg filter sources for flat-colour pictures of kSize at 25 frames a second. make
 * encodes a source to raw H.264 through MediaFixture, reads back its access units and repackages
 * them as device blocks. near compares decoded colours loosely.
 */
#include "ColourStream.h"

#include <QDir>
#include <QUuid>

#include "tests/platform/pictor/MediaFixture.h"

namespace ColourStream {

namespace {
constexpr int kRate = 25;
}

QString solid(const QColor& colour)
{
    return QStringLiteral("color=c=%1:size=%2x%3:rate=%4")
        .arg(colour.name())
        .arg(kSize.width())
        .arg(kSize.height())
        .arg(kRate);
}

QString halves(const QColor& left, const QColor& right)
{
    // The drawbox covers the right half. For 176 x 144, x and w are both 88 and h is 144, so the
    // box fills columns 88 to 175 over the first colour.
    return solid(left) + QStringLiteral(",drawbox=x=%1:y=0:w=%1:h=%2:color=%3:t=fill")
                             .arg(kSize.width() / 2)
                             .arg(kSize.height())
                             .arg(right.name());
}

Blocks make(const QString& folder, const QString& source, int frames)
{
    // A fresh Uuid name lets several encodes share one folder without overwriting each other.
    const QString raw = QDir(folder).filePath(QUuid::createUuid().toString(QUuid::Id128) + ".h264");
    if (!MediaFixture::encodeRaw(raw, source, frames, MediaFixture::Codec::H264))
        return {};
    const auto units = MediaFixture::accessUnits(raw);
    return MediaFixture::splitBlocks(MediaFixture::blockStream(
        units, MediaFixture::Codec::H264, kRate, kSize.width(), kSize.height(), 0));
}

bool near(const QColor& seen, const QColor& expected)
{
    // Each channel may differ by up to 47. Seen (230, 10, 10) against red (255, 0, 0) passes,
    // since 25 and 10 are both under 48.
    return qAbs(seen.red() - expected.red()) < 48 && qAbs(seen.green() - expected.green()) < 48 &&
           qAbs(seen.blue() - expected.blue()) < 48;
}

} // namespace ColourStream
