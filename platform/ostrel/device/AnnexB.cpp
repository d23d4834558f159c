/*
 * Splits an Annex B byte stream into per-picture frames in three stages. findNals finds start
 * codes and the span of each NAL unit, and kindOf classifies a unit from its header under H.264 or
 * H.265 rules. splitAccessUnits then groups units into frames, closing a frame when a picture's
 * first slice or a leading unit arrives. It also remembers parameter sets across frames so key
 * frames can stand alone.
 */
#include "AnnexB.h"

namespace {

struct Nal {
    int begin = 0;  // first byte of the start code
    int header = 0; // first byte after the start code
    int end = 0;
};

QVector<Nal> findNals(const QByteArray& stream)
{
    QVector<Nal> nals;
    const int size = stream.size();
    const char* data = stream.constData();
    for (int i = 0; i + 2 < size; ++i) {
        if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1)
            continue;
        Nal nal;
        // A zero before 00 00 01 makes a four-byte start code, which the previous unit then ends
        // before; e.g. 00 00 00 01 65 matches at i=1, giving begin 0 and header 4.
        nal.begin = (i > 0 && data[i - 1] == 0) ? i - 1 : i;
        nal.header = i + 3;
        if (!nals.isEmpty())
            nals.last().end = nal.begin;
        nals.append(nal);
        // Skips the rest of the start code; bytes before the first start code belong to no unit
        // and are never copied.
        i += 2;
    }
    if (!nals.isEmpty())
        nals.last().end = size;
    return nals;
}

struct NalKind {
    bool picture = false;    // a slice of a picture
    bool firstSlice = false; // the picture's first slice
    bool key = false;        // a slice of a key picture
    bool parameterSet = false;
    bool prefix = false; // a unit that starts a new picture when one is under way
};

NalKind kindOf(const QByteArray& stream, const Nal& nal, VideoCodec codec)
{
    NalKind kind;
    // Units with fewer than three bytes after the start code stay unclassified, which keeps the
    // byte reads below inside the unit.
    if (nal.header + 2 >= nal.end)
        return kind;
    const uchar first = uchar(stream[nal.header]);
    if (codec == VideoCodec::H264) {
        const int type = first & 0x1F;
        kind.picture = type == 1 || type == 5;
        kind.key = type == 5;
        // first_mb_in_slice is Exp-Golomb coded, so its first bit is 1 only when it is 0, which
        // marks the first slice of a picture.
        kind.firstSlice = kind.picture && (uchar(stream[nal.header + 1]) & 0x80);
        kind.parameterSet = type == 7 || type == 8;
        kind.prefix = kind.parameterSet || type == 6 || type == 9;
    } else {
        // H.265 has a two-byte unit header, so first_slice_segment_in_pic_flag is the top bit of
        // the third byte.
        const int type = (first >> 1) & 0x3F;
        kind.picture = type <= 31;
        kind.key = type >= 16 && type <= 21;
        kind.firstSlice = kind.picture && (uchar(stream[nal.header + 2]) & 0x80);
        kind.parameterSet = type >= 32 && type <= 34;
        kind.prefix = kind.parameterSet || type == 35 || type == 39;
    }
    return kind;
}

} // namespace

QVector<CodedFrame> splitAccessUnits(const QByteArray& stream, VideoCodec codec)
{
    QVector<CodedFrame> frames;
    CodedFrame current;
    bool currentHasPicture = false;
    bool currentHasParameters = false;
    QByteArray lastParameters;
    QByteArray collectingParameters;

    auto finish = [&] {
        if (currentHasPicture) {
            // E.g. SPS PPS IDR P gives [SPS PPS IDR] and [P]; a later IDR arriving without sets
            // gets that SPS PPS prepended, or nothing if no set was seen yet.
            if (current.key && !currentHasParameters)
                current.payload.prepend(lastParameters);
            frames.append(current);
        }
        current = CodedFrame();
        currentHasPicture = false;
        currentHasParameters = false;
    };

    for (const Nal& nal : findNals(stream)) {
        const NalKind kind = kindOf(stream, nal, codec);
        if (currentHasPicture && (kind.prefix || kind.firstSlice))
            finish();
        const QByteArray bytes = stream.mid(nal.begin, nal.end - nal.begin);
        if (kind.parameterSet) {
            // The first parameter set in a frame starts a new stored run, and consecutive ones
            // (SPS then PPS) accumulate into it.
            if (!currentHasParameters)
                collectingParameters.clear();
            collectingParameters.append(bytes);
            lastParameters = collectingParameters;
            currentHasParameters = true;
        }
        current.payload.append(bytes);
        current.key = current.key || kind.key;
        currentHasPicture = currentHasPicture || kind.picture;
    }
    // Units after the last picture have no picture of their own, so finish drops them.
    finish();
    return frames;
}
