#include "SnapshotWriter.h"

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

extern "C" {
#include <jpeglib.h>
}

namespace {

constexpr size_t kBmpHeaderSize = 54;
constexpr int kJpegQuality = 99;

// The file takes the place of an older one only once it has been written whole. commit() alone
// can miss an error of its final flush, so flush() is checked first.
bool writeWhole(const QString& path, const char* data, qint64 size)
{
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data, size) == size && file.flush() &&
           file.commit();
}

// libjpeg reports errors by calling error_exit, which must not return: it jumps back to the
// compressor with the reason.
struct JpegError {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

void leaveCompressor(j_common_ptr info)
{
    std::longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1);
}

uint8_t clampSample(double value)
{
    return uint8_t(std::clamp<long>(std::lround(value), 0, 255));
}

// Video-range luma (16 to 235) and chroma (16 to 240) to the full range of JPEG files.
struct RangeTables {
    uint8_t luma[256];
    uint8_t chroma[256];

    RangeTables()
    {
        for (int sample = 0; sample < 256; ++sample) {
            luma[sample] = clampSample((sample - 16) * 255.0 / 219);
            chroma[sample] = clampSample(128 + (sample - 128) * 255.0 / 224);
        }
    }
};

// Compresses the planes into a buffer that the caller frees with std::free; false on a libjpeg
// error.
bool compress(int width, int height, const unsigned char* planes, unsigned char** jpeg,
              unsigned long* jpegSize)
{
    static const RangeTables range;
    const size_t chromaWidth = size_t(width + 1) / 2;
    const size_t chromaHeight = size_t(height + 1) / 2;
    const unsigned char* luma = planes;
    const unsigned char* u = luma + size_t(width) * size_t(height);
    const unsigned char* v = u + chromaWidth * chromaHeight;
    std::vector<unsigned char> row(size_t(width) * 3);
    jpeg_compress_struct info;
    JpegError error;
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = leaveCompressor;
    if (setjmp(error.jump)) {
        jpeg_destroy_compress(&info);
        return false;
    }
    jpeg_create_compress(&info);
    jpeg_mem_dest(&info, jpeg, jpegSize);
    info.image_width = JDIMENSION(width);
    info.image_height = JDIMENSION(height);
    info.input_components = 3;
    info.in_color_space = JCS_YCbCr;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, kJpegQuality, TRUE);
    jpeg_start_compress(&info, TRUE);
    for (size_t y = 0; y < size_t(height); ++y) {
        const unsigned char* lumaRow = luma + y * size_t(width);
        const unsigned char* uRow = u + (y / 2) * chromaWidth;
        const unsigned char* vRow = v + (y / 2) * chromaWidth;
        for (size_t x = 0; x < size_t(width); ++x) {
            row[3 * x] = range.luma[lumaRow[x]];
            row[3 * x + 1] = range.chroma[uRow[x / 2]];
            row[3 * x + 2] = range.chroma[vRow[x / 2]];
        }
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    return true;
}

} // namespace

namespace Snapshot {

QString localPath(const QByteArray& fileName)
{
    return QFile::decodeName(fileName).replace(QLatin1Char('\\'), QLatin1Char('/'));
}

bool makeFolderFor(const QString& path)
{
    return QDir().mkpath(QFileInfo(path).absolutePath());
}

bool writeBmp(const QString& path, const unsigned char* buffer, size_t bufferSize)
{
    if (!buffer || bufferSize < kBmpHeaderSize || buffer[0] != 'B' || buffer[1] != 'M')
        return false;
    const size_t fileSize = size_t(buffer[2]) | size_t(buffer[3]) << 8 | size_t(buffer[4]) << 16 |
                            size_t(buffer[5]) << 24;
    if (fileSize < kBmpHeaderSize || fileSize > bufferSize)
        return false;
    return writeWhole(path, reinterpret_cast<const char*>(buffer), qint64(fileSize));
}

} // namespace Snapshot

bool WriteJpegFromI420(const QString& fileName, int nWidth, int nHeight, const unsigned char* pI420)
{
    if (!pI420 || nWidth <= 0 || nHeight <= 0)
        return false;
    unsigned char* jpeg = nullptr;
    unsigned long jpegSize = 0;
    const bool compressed = compress(nWidth, nHeight, pI420, &jpeg, &jpegSize);
    const bool written =
        compressed && writeWhole(fileName, reinterpret_cast<const char*>(jpeg), qint64(jpegSize));
    std::free(jpeg);
    return written;
}
