#pragma once

#include <QByteArray>
#include <QHash>

// One HTTP request as the hand-made server reads it from a non-blocking socket: the head up to
// its blank line and a body of exactly Content-Length bytes (none without that header).
struct HttpRequest {
    enum class Status {
        Complete,   // head and body have arrived
        Incomplete, // the peer stopped sending, or closed, before the request was whole
        TooLarge,   // more than the request limit
        BadLength,  // a Content-Length that is not a number
        Nothing,    // the peer sent nothing
    };

    static constexpr int kMaxBytes = 204800;
    // Each wait for more bytes of an unfinished request, and the whole read at most.
    static constexpr int kWaitMs = 3000;
    static constexpr int kTotalMs = 10000;

    static Status read(int socket, HttpRequest& out);
    // Parses `data`: takes the head, the request line and the headers.
    static HttpRequest fromBytes(const QByteArray& data);

    QByteArray data;     // every byte read
    int headLength = -1; // up to and including the blank line; -1 when none came
    QByteArray method;
    QByteArray target;                     // as sent, query included
    QHash<QByteArray, QByteArray> headers; // names in lower case, values trimmed

    QByteArray head() const { return headLength < 0 ? data : data.left(headLength); }
    QByteArray body() const { return headLength < 0 ? QByteArray() : data.mid(headLength); }
    QByteArray header(const QByteArray& lowerCaseName) const
    {
        return headers.value(lowerCaseName);
    }
};
