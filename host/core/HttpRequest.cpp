#include "HttpRequest.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

#include <QDeadlineTimer>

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

// -1 on an error, 0 when the peer closed, else the bytes appended.
qint64 receiveInto(int socket, QByteArray& data, int room)
{
    const int before = data.size();
    data.resize(before + room);
    ssize_t n;
    do {
        n = ::recv(socket, data.data() + before, size_t(room), 0);
    } while (n < 0 && errno == EINTR);
    data.resize(before + int(qMax<ssize_t>(n, 0)));
    return n;
}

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
        request.headers.insert(lines.at(i).left(colon).trimmed().toLower(),
                               lines.at(i).mid(colon + 1).trimmed());
    }
    return request;
}

HttpRequest::Status HttpRequest::read(int socket, HttpRequest& out)
{
    QByteArray data;
    qint64 wanted = -1; // head and body, once the head has arrived
    const QDeadlineTimer whole(kTotalMs);
    for (;;) {
        pollfd descriptor{socket, POLLIN, 0};
        const int wait = int(qMin<qint64>(kWaitMs, whole.remainingTime()));
        const int ready = ::poll(&descriptor, 1, wait);
        if (ready < 0 && errno == EINTR)
            continue;
        qint64 received = 0;
        if (ready > 0) {
            // Never read past the request: the rest of the connection is not ours to take.
            const qint64 room = wanted >= 0 ? wanted - data.size() : kMaxBytes + 1 - data.size();
            received = receiveInto(socket, data, int(qMin<qint64>(room, 64 * 1024)));
        }
        if (received <= 0) {
            out = fromBytes(data);
            return data.isEmpty() ? Status::Nothing : Status::Incomplete;
        }
        if (wanted < 0) {
            const int headLength = findHeadLength(data);
            if (headLength >= 0) {
                out = fromBytes(data);
                qint64 bodyLength = 0;
                const QByteArray lengthText = out.header("content-length");
                if (!lengthText.isEmpty() && !parseLength(lengthText, bodyLength))
                    return Status::BadLength;
                wanted = headLength + bodyLength;
                if (wanted > kMaxBytes)
                    return Status::TooLarge;
            } else if (data.size() > kMaxBytes) {
                out = fromBytes(data);
                return Status::TooLarge;
            }
        }
        if (wanted >= 0 && data.size() >= wanted) {
            out = fromBytes(data.left(int(wanted)));
            return Status::Complete;
        }
    }
}
