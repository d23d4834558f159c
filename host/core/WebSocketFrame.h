#pragma once

#include <QByteArray>

// RFC 6455 frames as both web-socket endpoints read and write them: frames from the page are
// taken one at a time from a receive buffer, frames to the page go out unmasked.
namespace WebSocketFrame {

enum Opcode { Continuation = 0, Text = 1, Binary = 2, Close = 8, Ping = 9, Pong = 10 };

// Close codes.
constexpr quint16 kCloseNormal = 1000;
constexpr quint16 kCloseProtocolError = 1002;
constexpr quint16 kCloseUnsupportedData = 1003;
constexpr quint16 kCloseInvalidText = 1007;
constexpr quint16 kCloseMessageTooBig = 1009;
constexpr quint16 kCloseInternalError = 1011;

struct Frame {
    bool fin = false;
    int reserved = 0; // the three RSV bits
    int opcode = 0;
    QByteArray payload; // unmasked
};

enum class Take {
    NeedMore, // the frame has not fully arrived; `position` is left as it is
    Complete, // `frame` holds it and `position` is moved past its bytes
    TooLong,  // the header announces more than `maxPayload` bytes
    Unmasked, // a client frame without a mask: the peer does not speak the protocol
};

// Takes the frame that begins at `position` of `buffer`. The caller drops the bytes taken once
// it has taken all it will: dropping them frame by frame costs a copy of the rest each time.
Take takeFrame(const QByteArray& buffer, int& position, qint64 maxPayload, Frame& frame);

// A whole server frame with the length in its shortest form.
QByteArray encode(int opcode, const QByteArray& payload);
// The payload of a close frame: the code, then the reason cut to what a control frame holds.
QByteArray closePayload(quint16 code, const QByteArray& reason = QByteArray());

// What a text frame must carry.
bool isValidUtf8(const QByteArray& bytes);

// The Sec-WebSocket-Accept value for a client's Sec-WebSocket-Key.
QByteArray acceptKey(const QByteArray& clientKey);

} // namespace WebSocketFrame
