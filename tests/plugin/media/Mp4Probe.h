#pragma once

#include <vector>

#include <QByteArray>
#include <QList>
#include <QString>

#include "tests/platform/pictor/MediaFixture.h"

// What ffprobe finds in recorded files, and video units shaped for recording tests.
namespace Mp4Probe {

struct Stream {
    QString type;  // "video", "audio"
    QString codec; // "h264", "hevc"
    QString tag;   // "avc1", "hvc1"
    int width = 0;
    int height = 0;
    int packets = 0;
    double duration = 0; // seconds
};

// The streams of a file; empty when ffprobe cannot read it.
QList<Stream> streams(const QString& path);
// Presentation times of the first video stream's packets, in its time base.
std::vector<qint64> packetTimes(const QString& path);
// How the file's first track says its pictures are shown, as the bytes of its boxes: the
// display size of "tkhd", the picture size of the first sample entry ("avc1", "hvc1") and that
// entry's "pasp" and "colr" boxes. Empty when the file has no such track.
QByteArray pictureBoxes(const QString& path);
// The unit with a filler NAL unit of about `bytes` bytes appended, which decoders skip.
QByteArray withFiller(const QByteArray& unit, MediaFixture::Codec codec, int bytes);
// The unit without its parameter sets.
QByteArray withoutParameterSets(const QByteArray& unit, MediaFixture::Codec codec);

} // namespace Mp4Probe
