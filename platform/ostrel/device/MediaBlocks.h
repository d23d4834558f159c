#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QVector>

#include "MediaLibrary.h"

// Blocks of the device media format (DeviceMediaBlock.h) made from clips.
namespace MediaBlocks {
// One video block for frame `index` of the clip, which repeats; the time is that of a key
// frame, in seconds since 1970.
QByteArray videoBlock(const Clip& clip, int index, quint32 time);
// 40 ms of a G.711 A-law tone at 8000 Hz; `index` continues the wave.
QByteArray audioBlock(int index);
// A whole recording: the channel's clip repeated over the recording's length.
QVector<QByteArray> recording(const Clip& clip, const RecordingSpec& spec);
} // namespace MediaBlocks
