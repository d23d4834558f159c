#include "HttpRequest.h"

namespace {

// The blank line ends the head; a bare "\n\n" counts too.
int findHeadLength(const QByteArray& data)
{
    const int crlf = data.indexOf("\r\n\r\n");
    const int lf = data.indexOf("\n\n");
    if (crlf >= 0 && (lf < 0 || crlf < lf))
        return crlf + 4;
    return lf >= 0 ? lf + 2 : -1;
}

bool parseLength(const QByteArray& text, qint64& length)
{
    if (text.isEmpty() || text.size() > 18)
        return false;
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    length = text.toLongLong();
    return true;
}

// Headers that decide how a request is read or whom it comes from: a second copy leaves it
// open which one counts.
const QByteArray kSingleHeaders[] = {"content-length", "origin"};

} // namespace

HttpRequest HttpRequest::fromBytes(const QByteArray& data)
{
    HttpRequest request;
    request.data = data;
    request.headLength = findHeadLength(data);
    const QList<QByteArray> lines = request.head().split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    request.method = requestLine.value(0);
    request.target = requestLine.value(1);
    for (int i = 1; i < lines.size(); ++i) {
        const int colon = lines.at(i).indexOf(':');
        if (colon <= 0)
            continue;
        const QByteArray name = lines.at(i).left(colon).trimmed().toLower();
        if (request.headers.contains(name) && !request.repeatedHeaders.contains(name))
            request.repeatedHeaders << name;
        request.headers.insert(name, lines.at(i).mid(colon + 1).trimmed());
    }
    return request;
}

int HttpRequestReader::room() const
{
    if (m_status != Status::Reading)
        return 0;
    const qint64 limit = m_nWanted >= 0 ? m_nWanted : qint64(kMaxBytes) + 1;
    return int(qMax<qint64>(0, limit - m_data.size()));
}

HttpRequestReader::Status HttpRequestReader::take(const QByteArray& bytes)
{
    if (m_status != Status::Reading)
        return m_status;
    m_data += bytes.left(room());
    if (m_nWanted < 0) {
        const int headLength = findHeadLength(m_data);
        if (headLength >= 0)
            return headArrived(headLength);
        if (checkLines(m_data.size()) != Status::Reading)
            return m_status;
        if (m_data.size() > kMaxBytes)
            return refuse(431);
        return m_status;
    }
    if (m_data.size() >= m_nWanted) {
        m_request = HttpRequest::fromBytes(m_data);
        m_status = Status::Complete;
    }
    return m_status;
}

// An over-long line of the head is refused as soon as it is seen, before its end has to be
// waited for. The head ends at `headEnd`.
HttpRequestReader::Status HttpRequestReader::checkLines(int headEnd)
{
    for (;;) {
        int lineEnd = m_data.indexOf('\n', m_nLineStart);
        if (lineEnd >= headEnd)
            lineEnd = -1;
        const int end = lineEnd < 0 ? headEnd : lineEnd;
        // The line's bytes, without the carriage return that ends it.
        const int lineLength =
            end - m_nLineStart - (end > m_nLineStart && m_data.at(end - 1) == '\r');
        if (lineLength > kMaxLine)
            return refuse(m_nLineStart == 0 ? 414 : 431);
        if (lineEnd < 0)
            return m_status;
        m_nLineStart = lineEnd + 1;
    }
}

HttpRequestReader::Status HttpRequestReader::headArrived(int headLength)
{
    if (checkLines(headLength) != Status::Reading)
        return m_status;
    m_request = HttpRequest::fromBytes(m_data);
    for (const QByteArray& name : kSingleHeaders)
        if (m_request.repeatedHeaders.contains(name))
            return refuse(400);
    qint64 bodyLength = 0;
    const QByteArray lengthText = m_request.header("content-length");
    if (m_request.headers.contains("content-length") && !parseLength(lengthText, bodyLength))
        return refuse(400);
    m_nWanted = headLength + bodyLength;
    if (m_nWanted > kMaxBytes)
        return refuse(413);
    // Bytes past the request that came in the same read are not part of it.
    m_data.truncate(int(qMin<qint64>(m_data.size(), m_nWanted)));
    if (m_data.size() >= m_nWanted) {
        m_request = HttpRequest::fromBytes(m_data);
        m_status = Status::Complete;
    }
    return m_status;
}

HttpRequestReader::Status HttpRequestReader::end()
{
    if (m_status != Status::Reading)
        return m_status;
    if (m_data.isEmpty())
        return m_status = Status::Nothing;
    // A body cut short is never handled as if it were whole.
    if (m_nWanted >= 0)
        return refuse(400);
    m_request = HttpRequest::fromBytes(m_data);
    return m_status = Status::Incomplete;
}

HttpRequestReader::Status HttpRequestReader::refuse(int code)
{
    m_nRefusal = code;
    m_request = HttpRequest::fromBytes(m_data);
    return m_status = Status::Refused;
}
