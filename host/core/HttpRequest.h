#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>

// One HTTP request as the hand-made server takes it: the head up to its blank line and a body
// of exactly Content-Length bytes (none without that header).
struct HttpRequest {
    // Parses `data`: takes the head, the request line and the headers.
    static HttpRequest fromBytes(const QByteArray& data);

    QByteArray data;     // every byte taken
    int headLength = -1; // up to and including the blank line; -1 when none came
    QByteArray method;
    QByteArray target;                     // as sent, query included
    QHash<QByteArray, QByteArray> headers; // names in lower case, values trimmed
    QList<QByteArray> repeatedHeaders;     // names in lower case of headers sent twice or more

    QByteArray head() const { return headLength < 0 ? data : data.left(headLength); }
    QByteArray body() const { return headLength < 0 ? QByteArray() : data.mid(headLength); }
    QByteArray header(const QByteArray& lowerCaseName) const
    {
        return headers.value(lowerCaseName);
    }
};

// Takes one request from a connection as its bytes arrive and judges it as soon as it can, so
// a connection never has to be waited on: the caller reads whatever has come and hands it over.
class HttpRequestReader
{
public:
    static constexpr int kMaxBytes = 204800;
    // The request line and each header line.
    static constexpr int kMaxLine = 16 * 1024;
    // The first byte must come within kFirstWaitMs, the whole request within kDeadlineMs.
    static constexpr int kFirstWaitMs = 3000;
    static constexpr int kDeadlineMs = 10000;

    enum class Status {
        Reading,    // more is wanted
        Complete,   // head and body have arrived
        Incomplete, // the peer stopped before the head ended
        Refused,    // to be answered with refusal()
        Nothing,    // the peer sent nothing
    };

    // How many bytes the next read may take: never past the request, for the rest of the
    // connection is not the request's.
    int room() const;
    Status take(const QByteArray& bytes);
    // No more bytes will come (the peer closed, or its time is up).
    Status end();

    Status status() const { return m_status; }
    bool hasBytes() const { return !m_data.isEmpty(); }
    // 400 (malformed, or shorter than announced), 413 (too large), 414 (request line too long)
    // or 431 (header line or head too long).
    int refusal() const { return m_nRefusal; }
    const HttpRequest& request() const { return m_request; }

private:
    Status refuse(int code);
    Status checkLines(int headEnd);
    Status headArrived(int headLength);

    QByteArray m_data;
    int m_nLineStart = 0;  // where the head's unfinished line starts
    qint64 m_nWanted = -1; // head and body, once the head has arrived
    Status m_status = Status::Reading;
    int m_nRefusal = 0;
    HttpRequest m_request;
};
