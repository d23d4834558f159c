#include "PipeFrame.h"

namespace {

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Strict: exactly eight lower-case hexadecimal digits; -1 otherwise.
qint64 parseHeader(const char* header)
{
    qint64 value = 0;
    for (int i = 0; i < kPipeFrameHeaderSize; ++i) {
        const int digit = hexDigit(header[i]);
        if (digit < 0)
            return -1;
        value = value * 16 + digit;
    }
    return value;
}

} // namespace

QByteArray encodePipeFrame(const QByteArray& payload)
{
    QByteArray frame = pipeFrameHeader(payload.size());
    if (!frame.isEmpty())
        frame.append(payload);
    return frame;
}

QByteArray pipeFrameHeader(int payloadSize)
{
    if (payloadSize > kPipeFrameMaxPayload)
        return {};
    return QByteArray::number(payloadSize, 16).rightJustified(kPipeFrameHeaderSize, '0');
}

PipeFrameReader::Status PipeFrameReader::feed(const QByteArray& bytes, QList<QByteArray>& payloads)
{
    if (m_status != Status::Ok)
        return m_status;
    m_buffer.append(bytes);

    int pos = 0;
    for (;;) {
        if (m_nExpected < 0) {
            if (m_buffer.size() - pos < kPipeFrameHeaderSize)
                break;
            const qint64 length = parseHeader(m_buffer.constData() + pos);
            if (length < 0 || length > kPipeFrameMaxPayload) {
                m_status = length < 0 ? Status::BadHeader : Status::TooLong;
                m_buffer.clear();
                return m_status;
            }
            m_nExpected = static_cast<int>(length);
            pos += kPipeFrameHeaderSize;
        }
        if (m_buffer.size() - pos < m_nExpected)
            break;
        payloads.append(m_buffer.mid(pos, m_nExpected));
        pos += m_nExpected;
        m_nExpected = -1;
    }
    m_buffer.remove(0, pos);
    return Status::Ok;
}
