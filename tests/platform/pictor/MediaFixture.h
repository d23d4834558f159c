#pragma once

#include <cstdint>
#include <vector>

#include <QByteArray>
#include <QString>
#include <QStringList>

// Media made at test time with Debian's ffmpeg, and ffmpeg's own decode of it to compare with.
namespace MediaFixture {

enum class Codec { H264, H265 };

struct AccessUnit {
    QByteArray data; // Annex B, parameter sets in front of key pictures
    bool key = false;
};

// Runs ffmpeg with `arguments` (after -hide_banner -loglevel error -y); false on failure.
bool runFfmpeg(const QStringList& arguments, QByteArray* output = nullptr);

// Encodes `frames` pictures of a lavfi source (such as "testsrc=size=176x144:rate=25") into a
// raw Annex B file with a key picture every `gop` pictures and no B pictures.
bool encodeRaw(const QString& path, const QString& lavfiSource, int frames, Codec codec,
               int gop = 25);
// The access units of a raw file, as libavformat splits them.
std::vector<AccessUnit> accessUnits(const QString& rawPath);
// The device block stream of `units`: key pictures with a 16-byte header carrying the codec,
// rate, size and time (advanced by one second per `rate` pictures), the others with 8 bytes.
std::vector<uint8_t> blockStream(const std::vector<AccessUnit>& units, Codec codec, int rate,
                                 int width, int height, uint32_t startTime);
// The blocks of a block stream one by one, as a live device sends them.
std::vector<std::vector<uint8_t>> splitBlocks(const std::vector<uint8_t>& stream);
// A file-end callback that counts the ends in the QAtomicInt its user value points to.
void countFileEnd(int port, void* counter);
// ffmpeg's decode of a file as I420 pictures of width by height.
std::vector<QByteArray> referencePictures(const QString& path, int width, int height);
// G.711 bytes ("alaw" or "mulaw") of a tone, and ffmpeg's decode of them to 16-bit PCM.
QByteArray g711Tone(const QString& format, int sampleRate, double seconds);
QByteArray decodeG711(const QString& folder, const QString& format, const QByteArray& samples,
                      int sampleRate);

// Peak signal-to-noise ratio of two equally long 8-bit buffers, in dB (1000 when equal).
double psnr(const uint8_t* a, const uint8_t* b, size_t size);

} // namespace MediaFixture
