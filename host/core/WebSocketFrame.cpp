/*
 * Cuts client frames from a byte buffer and unmasks them, builds unmasked server frames, and makes
 * the close payload, the UTF-8 check and the handshake's accept key.
 */
#include "WebSocketFrame.h"

#include <QCryptographicHash>
#include <QTextCodec>

namespace WebSocketFrame {

namespace {

constexpr int kMaskBit = 0x80;

quint64 readBigEndian(const QByteArray& bytes, int offset, int count)
{
    quint64 value = 0;
    // The most significant byte comes first: the bytes 0x01 0x00 give 256.
    for (int i = 0; i < count; ++i)
        value = (value << 8) | quint8(bytes.at(offset + i));
    return value;
}

void appendBigEndian(QByteArray& bytes, quint64 value, int count)
{
    for (int i = count - 1; i >= 0; --i)
        bytes.append(char((value >> (8 * i)) & 0xff));
}

} // namespace

Take takeFrame(const QByteArray& buffer, int& position, qint64 maxPayload, Frame& frame)
{
    const qint64 available = qint64(buffer.size()) - position;
    if (available < 2)
        return Take::NeedMore;
    const quint8 first = quint8(buffer.at(position));
    const quint8 second = quint8(buffer.at(position + 1));
    // The mask bit is checked before the length, so an unmasked frame is refused as soon as its
    // first two bytes arrive.
    if (!(second & kMaskBit))
        return Take::Unmasked;

    int offset = 2;
    quint64 length = second & 0x7f;
    // A 7-bit length of 126 means a 16-bit length follows, and 127 means a 64-bit length follows.
    // For example, second byte 0xFE has the mask bit set and length 126.
    if (length == 126) {
        if (available < offset + 2)
            return Take::NeedMore;
        length = readBigEndian(buffer, position + offset, 2);
        offset += 2;
    } else if (length == 127) {
        if (available < offset + 8)
            return Take::NeedMore;
        length = readBigEndian(buffer, position + offset, 8);
        offset += 8;
    }
    // The length is checked before waiting for the payload, so an oversized frame is refused from
    // its header alone and the buffer never has to hold it.
    if (length > quint64(maxPayload))
        return Take::TooLong;

    const int maskOffset = offset;
    offset += 4;
    // The comparison is done in 64 bits, so a huge declared length cannot overflow.
    if (quint64(available) < quint64(offset) + length)
        return Take::NeedMore;

    frame.fin = first & 0x80;
    frame.reserved = (first >> 4) & 0x07;
    frame.opcode = first & 0x0f;
    // Each payload byte i is XORed with mask byte i % 4, on a copy, so the buffer stays as
    // received.
    frame.payload = buffer.mid(position + offset, int(length));
    const char* mask = buffer.constData() + position + maskOffset;
    char* data = frame.payload.data();
    for (int i = 0; i < frame.payload.size(); ++i)
        data[i] = char(data[i] ^ mask[i % 4]);
    // position moves only on Complete, so after NeedMore the next call starts again at the same
    // frame.
    position += offset + int(length);
    return Take::Complete;
}

QByteArray encode(int opcode, const QByteArray& payload)
{
    QByteArray frame;
    frame.reserve(payload.size() + 10);
    // FIN is always set and no mask bit is used: server frames are never fragmented or masked.
    frame.append(char(0x80 | (opcode & 0x0f)));
    const quint64 length = quint64(payload.size());
    // A 300-byte payload gets 126 and then 0x01 0x2C; payloads over 65535 bytes get 127 and an
    // 8-byte length.
    if (length <= 125) {
        frame.append(char(length));
    } else if (length <= 0xffff) {
        frame.append(char(126));
        appendBigEndian(frame, length, 2);
    } else {
        frame.append(char(127));
        appendBigEndian(frame, length, 8);
    }
    frame.append(payload);
    return frame;
}

QByteArray closePayload(quint16 code, const QByteArray& reason)
{
    constexpr int kMaxControlPayload = 125;
    QByteArray payload;
    appendBigEndian(payload, code, 2);
    // Code 1000 becomes 0x03 0xE8, and the reason is cut to 123 bytes so the payload stays within
    // 125.
    return payload + reason.left(kMaxControlPayload - payload.size());
}

bool isValidUtf8(const QByteArray& bytes)
{
    QTextCodec::ConverterState state;
    QTextCodec::codecForMib(106)->toUnicode(bytes.constData(), bytes.size(), &state);
    // A nonzero remainingChars means the bytes end in the middle of a sequence.
    return state.invalidChars == 0 && state.remainingChars == 0;
}

QByteArray acceptKey(const QByteArray& clientKey)
{
    // The accept value is the client's key with a fixed string appended, hashed with SHA-1 and
    // encoded in base64.
    return QCryptographicHash::hash(clientKey + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11",
                                    QCryptographicHash::Sha1)
        .toBase64();
}

} // namespace WebSocketFrame
