/*
 * Gathers what the talk and voice tests share. A-law bytes are turned into samples by the
 * platform's G.711 decoder and back by the plug-in's encoder. A decoding port is tested by trying
 * to open it. The simulated device's status is filtered down to its talk tasks.
 */
#include "TalkTestKit.h"

#include "platform/pictor/G711.h"
#include "platform/pictor/Pictor.h"
#include "plugin/media/G711Encoder.h"
#include "tests/platform/ostrel/DeviceProgram.h"

namespace TalkTestKit {

std::vector<int16_t> decodeALaw(const QByteArray& bytes)
{
    // A-law takes one byte per sample, so there are as many samples as input bytes.
    std::vector<int16_t> samples(size_t(bytes.size()));
    decodeG711(DeviceMedia::AUDIO_G711A, reinterpret_cast<const uint8_t*>(bytes.constData()),
               samples.size(), samples.data());
    return samples;
}

QByteArray encodeALaw(const std::vector<int16_t>& samples)
{
    QByteArray bytes(int(samples.size()), '\0');
    int count = 0;
    // The encoder is given the input length in bytes, two per 16-bit sample, and writes one byte
    // per sample into `bytes`.
    EncodeG711ALaw(samples.data(), int(samples.size() * 2), reinterpret_cast<uchar*>(bytes.data()),
                   &count);
    return bytes;
}

bool portIsFree(int port)
{
    const unsigned char header = 0;
    // Opening with a one-byte header and a 65536-byte buffer tests the port. A successful open is
    // closed straight away, leaving the port free again.
    if (!PICTOR_OpenStream(port, &header, 1, 65536))
        return false;
    PICTOR_CloseStream(port);
    return true;
}

Json::Value talkTasks(DeviceProgram& device, const QString& serial)
{
    const Json::Value status = device.status(serial);
    Json::Value found(Json::arrayValue);
    // Walks every session's tasks and keeps those whose kind is "talk". A status without sessions
    // gives an empty array.
    for (const Json::Value& session : status["sessions"])
        for (const Json::Value& task : session["tasks"])
            if (task["kind"].asString() == "talk")
                found.append(task);
    return found;
}

} // namespace TalkTestKit
