#pragma once

#include <cstddef>

#include <QByteArray>
#include <QString>

// Snapshot files. A snapshot replaces an older file of the same name whole, and a write that
// fails (a full disk) leaves that older file as it was and reports false.
namespace Snapshot {
// The path an 8-bit file name in the local code page names; "\" separates folders as "/" does.
QString localPath(const QByteArray& fileName);
// Creates every missing folder above the file; false when one cannot be made.
bool makeFolderFor(const QString& path);
// Writes the complete BMP file held in `buffer`: as many bytes as its file-size field says,
// which must lie inside the buffer.
bool writeBmp(const QString& path, const unsigned char* buffer, size_t bufferSize);
} // namespace Snapshot

// Writes I420 planes of nWidth by nHeight (U after the luma, V after U, chroma planes
// (nWidth + 1) / 2 by (nHeight + 1) / 2) as a baseline JPEG file at quality 99. The video-range
// samples are stretched to the full range JPEG files use.
bool WriteJpegFromI420(const QString& fileName, int nWidth, int nHeight,
                       const unsigned char* pI420);
