/*
 * Reads recorded files back for recording tests. Stream records and packet times come from
 * ffprobe, run as a child process with JSON output. pictureBoxes instead walks the ISO box tree of
 * the file itself to pull the first track's size and sample-entry boxes. withFiller and
 * withoutParameterSets reshape Annex B access units: one appends a filler NAL unit, the other
 * splits the unit at its start codes and drops the parameter sets.
 */
#include "Mp4Probe.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

namespace Mp4Probe {

namespace {

QJsonObject probe(const QStringList& arguments)
{
    QProcess ffprobe;
    // Errors stay quiet and stdout carries a single JSON document. The process gets up to 60
    // seconds. A timeout or a non-zero exit gives an empty object, and so does output that is not
    // a JSON object, so callers see no streams or packets.
    ffprobe.start(QStringLiteral("ffprobe"), QStringList{"-v", "error", "-of", "json"} + arguments);
    if (!ffprobe.waitForFinished(60000) || ffprobe.exitCode() != 0)
        return QJsonObject();
    return QJsonDocument::fromJson(ffprobe.readAllStandardOutput()).object();
}

// Start positions of the NAL units of an Annex B unit, with the length of their start codes.
std::vector<std::pair<int, int>> nalStarts(const QByteArray& unit)
{
    std::vector<std::pair<int, int>> starts;
    // Looks for 00 00 01. A zero just before it makes a four-byte start code, reported one byte
    // earlier: 00 00 00 01 65 gives (0, 4). Skipping past the match stops the scan from finding a
    // second code inside the same one.
    for (int i = 0; i + 3 <= unit.size(); ++i) {
        if (unit[i] == 0 && unit[i + 1] == 0 && unit[i + 2] == 1) {
            const bool four = i > 0 && unit[i - 1] == 0;
            starts.emplace_back(four ? i - 1 : i, four ? 4 : 3);
            i += 2;
        }
    }
    return starts;
}

// The boxes of an ISO media file from `begin` to `end`: type and payload, in order.
std::vector<std::pair<QByteArray, QByteArray>> boxesOf(const QByteArray& data, int begin, int end)
{
    std::vector<std::pair<QByteArray, QByteArray>> boxes;
    // Each box opens with a 32-bit big-endian size and a four-byte type. Size 1 means a 64-bit
    // size follows the type, making a 16-byte header. Size 0 means the box runs to `end`.
    while (begin + 8 <= end) {
        const auto byte = [&](int i) { return quint64(quint8(data[i])); };
        quint64 size =
            byte(begin) << 24 | byte(begin + 1) << 16 | byte(begin + 2) << 8 | byte(begin + 3);
        int header = 8;
        if (size == 1 && begin + 16 <= end) {
            size = 0;
            for (int i = 8; i < 16; ++i)
                size = size << 8 | byte(begin + i);
            header = 16;
        } else if (size == 0) {
            size = quint64(end - begin);
        }
        // A size smaller than its own header, or larger than the space left, ends the walk. A
        // truncated file therefore yields only the boxes read so far. A size of 1 without room for
        // the 64-bit size stays 1 and stops here too.
        if (size < quint64(header) || size > quint64(end - begin))
            break;
        boxes.emplace_back(data.mid(begin + 4, 4), data.mid(begin + header, int(size) - header));
        begin += int(size);
    }
    return boxes;
}

// The payload of the first box of `type` in `payload`, itself a run of boxes.
QByteArray childOf(const QByteArray& payload, const char* type, int skip = 0)
{
    // `skip` starts the search past leading fields of the payload. Sample entries use this, since
    // their child boxes begin after 78 bytes.
    for (const auto& box : boxesOf(payload, skip, payload.size())) {
        if (box.first == type)
            return box.second;
    }
    return QByteArray();
}

} // namespace

QByteArray pictureBoxes(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    const QByteArray whole = file.readAll();
    // Only the first trak inside moov is read, whatever kind of track it is.
    const QByteArray track = childOf(childOf(whole, "moov"), "trak");
    const QByteArray header = childOf(track, "tkhd");
    // stsd: version, flags and the entry count come before the entries.
    const QByteArray descriptions =
        childOf(childOf(childOf(childOf(track, "mdia"), "minf"), "stbl"), "stsd");
    // Offset 8 steps over stsd's version, flags and entry count to reach the first sample entry.
    const auto entries = boxesOf(descriptions, 8, descriptions.size());
    // A visual sample entry: 24 bytes of fields, width and height, then 50 more bytes of
    // fields before its boxes.
    if (header.size() < 8 || entries.empty() || entries[0].second.size() < 78)
        return QByteArray();
    const QByteArray& entry = entries[0].second;
    // The last 8 bytes of tkhd are its width and height in 16.16 fixed point. The 4 bytes at
    // offset 24 of the entry are its 16-bit width and height; for 176 x 144 these are 00 B0 00 90.
    QByteArray boxes = header.right(8) + entries[0].first + entry.mid(24, 4);
    for (const char* type : {"pasp", "colr"})
        boxes += QByteArray(type) + childOf(entry, type, 78);
    return boxes;
}

QList<Stream> streams(const QString& path)
{
    const QJsonObject root = probe(
        {"-count_packets", "-show_entries",
         "stream=codec_type,codec_name,codec_tag_string,width,height,nb_read_packets,duration",
         path});
    QList<Stream> found;
    for (const QJsonValue& value : root.value("streams").toArray()) {
        const QJsonObject object = value.toObject();
        Stream stream;
        stream.type = object.value("codec_type").toString();
        stream.codec = object.value("codec_name").toString();
        stream.tag = object.value("codec_tag_string").toString();
        stream.width = object.value("width").toInt();
        stream.height = object.value("height").toInt();
        // ffprobe writes nb_read_packets and duration as JSON strings, hence the string step
        // before converting. A missing or unreadable field becomes 0.
        stream.packets = object.value("nb_read_packets").toString().toInt();
        stream.duration = object.value("duration").toString().toDouble();
        found.append(stream);
    }
    return found;
}

std::vector<qint64> packetTimes(const QString& path)
{
    const QJsonObject root = probe({"-select_streams", "v:0", "-show_entries", "packet=pts", path});
    std::vector<qint64> times;
    for (const QJsonValue& value : root.value("packets").toArray())
        times.push_back(value.toObject().value("pts").toVariant().toLongLong());
    return times;
}

QByteArray withFiller(const QByteArray& unit, MediaFixture::Codec codec, int bytes)
{
    QByteArray filler("\x00\x00\x00\x01", 4);
    if (codec == MediaFixture::Codec::H264)
        filler.append(char(12)); // filler data
    else
        filler.append(char(38 << 1)).append(char(1)); // FD_NUT, temporal id 0
    // The payload is `bytes` 0xFF bytes ended by 0x80, the RBSP stop bit. The NAL unit therefore
    // comes to `bytes` plus 6 bytes for H.264, or 7 for HEVC.
    filler.append(QByteArray(bytes, char(0xFF)));
    filler.append(char(0x80));
    return unit + filler;
}

QByteArray withoutParameterSets(const QByteArray& unit, MediaFixture::Codec codec)
{
    const auto starts = nalStarts(unit);
    QByteArray kept;
    for (size_t n = 0; n < starts.size(); ++n) {
        const int begin = starts[n].first;
        // Each NAL unit runs up to the next start code and keeps its own start code. Any bytes
        // before the first start code are dropped.
        const int end = n + 1 < starts.size() ? starts[n + 1].first : unit.size();
        const uchar header = uchar(unit[begin + starts[n].second]);
        // The header byte follows the start code. H.264 keeps the type in the low 5 bits (7 SPS, 8
        // PPS). HEVC keeps it in bits 1 to 6 (32 VPS, 33 SPS, 34 PPS), so a header of 0x40 gives
        // type 32.
        const int type = codec == MediaFixture::Codec::H264 ? header & 0x1F : (header >> 1) & 0x3F;
        const bool parameterSet = codec == MediaFixture::Codec::H264 ? (type == 7 || type == 8)
                                                                     : (type >= 32 && type <= 34);
        if (!parameterSet)
            kept.append(unit.mid(begin, end - begin));
    }
    return kept;
}

} // namespace Mp4Probe
