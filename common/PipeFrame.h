#pragma once

#include <QByteArray>
#include <QList>

// One message on the local link between Sentamo and Lorimex: 8 lower-case hexadecimal digits
// giving the payload's byte length, then the payload (the UTF-8 text of one message).
constexpr int kPipeFrameHeaderSize = 8;
// Largest payload either side sends or accepts; a longer announcement means a broken peer.
constexpr int kPipeFrameMaxPayload = 16 * 1024 * 1024;

// Header and payload; empty when the payload is longer than kPipeFrameMaxPayload.
QByteArray encodePipeFrame(const QByteArray& payload);
// The header alone, for a writer that sends the payload as it is; empty as above.
QByteArray pipeFrameHeader(int payloadSize);

// Turns a byte stream into payloads: several frames in one read, one frame over many reads.
class PipeFrameReader
{
public:
    enum class Status { Ok, BadHeader, TooLong };

    // Appends the bytes and moves every complete payload to `payloads`, in order. After a
    // status other than Ok the stream cannot be trusted any more: the reader keeps failing.
    Status feed(const QByteArray& bytes, QList<QByteArray>& payloads);

    // Bytes received but not yet part of a complete frame.
    int pendingBytes() const { return m_buffer.size(); }

private:
    QByteArray m_buffer;
    int m_nExpected = -1; // payload length of the header read last, -1 while waiting for one
    Status m_status = Status::Ok;
};
