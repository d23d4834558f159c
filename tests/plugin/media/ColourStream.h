#pragma once

#include <cstdint>
#include <vector>

#include <QColor>
#include <QSize>
#include <QString>

// Short H.264 streams of plain colours made with Debian's ffmpeg, as the device blocks a live
// channel delivers: the decoded picture is easy to recognise on a screen or a grabbed widget.
namespace ColourStream {

using Blocks = std::vector<std::vector<uint8_t>>;

const QSize kSize(176, 144);

// The ffmpeg colour source of one colour.
QString solid(const QColor& colour);
// Left half one colour, right half another.
QString halves(const QColor& left, const QColor& right);
// The blocks of `frames` pictures of the source, encoded in `folder`; empty on failure.
Blocks make(const QString& folder, const QString& source, int frames = 10);

// Within the error of a trip through YUV and the encoder.
bool near(const QColor& seen, const QColor& expected);

} // namespace ColourStream
