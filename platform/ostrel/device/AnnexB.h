#pragma once

#include <QByteArray>
#include <QVector>

#include "DeviceFile.h"

// One picture of an elementary stream: its NAL units with their start codes.
struct CodedFrame {
    bool key = false;
    QByteArray payload;
};

// Cuts an Annex B H.264 or H.265 stream into pictures. Key pictures lacking parameter sets
// get those seen last in front, so that every key frame can be decoded on its own.
QVector<CodedFrame> splitAccessUnits(const QByteArray& stream, VideoCodec codec);
