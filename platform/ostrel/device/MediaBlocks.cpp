/*
 * Turns cached clips and a generated tone into blocks of the device media format, each returned as
 * a QByteArray. videoBlock wraps one coded frame: key frames get the codec, frame rate, size and
 * time, and other frames get only their payload. recording calls videoBlock once per frame over
 * the recording's length. audioBlock fills 40 ms of A-law samples through linearToALaw.
 */
#include "MediaBlocks.h"

#include <cmath>
#include <vector>

#include "platform/mediaformat/DeviceMediaBlock.h"

namespace MediaBlocks {

namespace {

constexpr int kAudioRate = 8000;
constexpr int kAudioSamplesPerBlock = 320;
constexpr double kToneHz = 440.0;

// Encodes one linear sample as G.711 A-law. The sign picks which mask is XORed in, and the segment
// is the first whose end is not below the value. Values past the last segment clip to the largest
// code.
uint8_t linearToALaw(int sample)
{
    static const int segmentEnds[8] = {0x1F, 0x3F, 0x7F, 0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFF};
    int value = sample >> 3;
    int mask = 0xD5;
    if (value < 0) {
        mask = 0x55;
        value = -value - 1;
    }
    int segment = 0;
    while (segment < 8 && value > segmentEnds[segment])
        ++segment;
    if (segment >= 8)
        return uint8_t(0x7F ^ mask);
    int code = segment << 4;
    code |= segment < 2 ? (value >> 1) & 0x0F : (value >> segment) & 0x0F;
    return uint8_t(code ^ mask);
}

QByteArray toBytes(const std::vector<uint8_t>& block)
{
    return QByteArray(reinterpret_cast<const char*>(block.data()), int(block.size()));
}

} // namespace

QByteArray videoBlock(const Clip& clip, int index, quint32 time)
{
    // The index wraps, so with 100 frames index 250 uses frame 50.
    const CodedFrame& frame = clip.frames[index % clip.frames.size()];
    const auto* payload = reinterpret_cast<const uint8_t*>(frame.payload.constData());
    std::vector<uint8_t> block;
    if (frame.key) {
        const uint8_t codec = clip.stream.codec == VideoCodec::H265 ? DeviceMedia::CODEC_H265
                                                                    : DeviceMedia::CODEC_H264;
        DeviceMedia::appendKeyFrame(block, codec, uint8_t(clip.stream.fps), clip.stream.width,
                                    clip.stream.height, time, payload,
                                    size_t(frame.payload.size()));
    } else {
        DeviceMedia::appendOtherFrame(block, payload, size_t(frame.payload.size()));
    }
    return toBytes(block);
}

QByteArray audioBlock(int index)
{
    uint8_t samples[kAudioSamplesPerBlock];
    for (int i = 0; i < kAudioSamplesPerBlock; ++i) {
        // The sample count carries on across blocks: block 2 starts at sample 640, t = 0.08 s, so
        // consecutive blocks join into one continuous wave.
        const double t = double(index * kAudioSamplesPerBlock + i) / kAudioRate;
        // Amplitude 8000 shifts to at most 1000 inside linearToALaw, which is below the last
        // segment end, so no sample clips.
        samples[i] = linearToALaw(int(8000 * std::sin(2 * M_PI * kToneHz * t)));
    }
    std::vector<uint8_t> block;
    DeviceMedia::appendAudio(block, DeviceMedia::AUDIO_G711A, kAudioRate / 1000, samples,
                             sizeof samples);
    return toBytes(block);
}

QVector<QByteArray> recording(const Clip& clip, const RecordingSpec& spec)
{
    QVector<QByteArray> blocks;
    const int frames = spec.seconds() * clip.stream.fps;
    const quint32 begin = quint32(spec.begin.toSecsSinceEpoch());
    blocks.reserve(frames);
    for (int i = 0; i < frames; ++i)
        blocks.append(videoBlock(clip, i, begin + quint32(i / clip.stream.fps)));
    return blocks;
}

} // namespace MediaBlocks
