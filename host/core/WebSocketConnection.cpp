/*
 * Runs one browser web-socket session on a Qt socket. readyRead feeds the upgrade reader until a
 * request is complete, answerHandshake checks it and its origin, and then frames are cut from
 * m_buffer until a close. The state moves from Handshake to Open to Closing to Done, and refuse,
 * the close exchange and drop all end in Done. finish emits closed exactly once. One timer serves
 * first as the handshake deadline and then as the wait for the page's close answer. Frames go out
 * through writeFrame, which drops the page when the queued bytes would pass kMaxQueuedBytes.
 */
#include "WebSocketConnection.h"

#include <QTcpSocket>
#include <QtDebug>

#include "CSocketManage.h"
#include "OriginPolicy.h"
#include "SendLimits.h"
#include "WebSocketFrame.h"
#include "WriteWatch.h"

namespace {

// How long the page has to answer a close frame before its connection is ended anyway.
constexpr int kCloseWaitMs = 2000;
constexpr int kMaxControlPayload = 125;

// The header value is split on commas, and each part is trimmed and lowercased, so "keep-alive,
// Upgrade" contains "upgrade". Callers must pass the token in lowercase.
bool hasToken(const QByteArray& headerValue, const QByteArray& token)
{
    for (const QByteArray& part : headerValue.split(','))
        if (part.trimmed().toLower() == token)
            return true;
    return false;
}

} // namespace

WebSocketConnection::WebSocketConnection(QTcpSocket* socket, PeerOwner::Peer peer,
                                         qint64 maxIncomingMessage, const OriginPolicy& policy,
                                         QObject* parent)
    : QObject(parent), m_pSocket(socket), m_peer(peer), m_nMaxIncomingMessage(maxIncomingMessage),
      m_policy(policy)
{
    // The connection becomes the socket's parent, so the socket is deleted with it.
    socket->setParent(this);
    // Capping Qt's read buffer lets unread bytes stay in the kernel while reading is paused or
    // throttled.
    socket->setReadBufferSize(kReadChunkBytes);
    connect(socket, &QTcpSocket::readyRead, this, &WebSocketConnection::onReadyRead);
    // Both a disconnect and drop lead to finish; its flag keeps closed to one emission.
    connect(socket, &QTcpSocket::disconnected, this, &WebSocketConnection::finish);

    m_deadline.setSingleShot(true);
    connect(&m_deadline, &QTimer::timeout, this, [this] {
        // After the handshake the timer runs only while Closing, so a timeout here means the page
        // never answered our close.
        if (m_state != State::Handshake) {
            drop("the page did not answer the close");
        } else if (m_handshake.end() == HttpRequestReader::Status::Nothing) {
            drop("no upgrade request came");
        } else {
            refuse(m_handshake.status() == HttpRequestReader::Status::Refused
                       ? m_handshake.refusal()
                       : 400);
        }
    });
    m_deadline.start(HttpRequestReader::kDeadlineMs);

    m_pWatch = new WriteWatch(socket);
    connect(m_pWatch, &WriteWatch::stalled, this,
            [this] { drop("the page takes none of its messages"); });
    connect(m_pWatch, &WriteWatch::drained, this, &WebSocketConnection::drained);
}

void WebSocketConnection::sendText(const QByteArray& utf8)
{
    // Text sent during the handshake, while closing, or after the end is discarded without notice.
    if (m_state == State::Open)
        writeFrame(WebSocketFrame::Text, utf8);
}

bool WebSocketConnection::isFull() const
{
    return m_pWatch->isFull();
}

void WebSocketConnection::setReadingPaused(bool paused)
{
    // Repeating the current value does nothing, so resuming queues at most one extra read.
    if (paused == m_bPaused)
        return;
    m_bPaused = paused;
    // What waits in the buffers is read on the loop's next turn, not inside the caller.
    if (!paused)
        QMetaObject::invokeMethod(this, &WebSocketConnection::onReadyRead, Qt::QueuedConnection);
}

void WebSocketConnection::close(quint16 code, const QByteArray& reason)
{
    if (m_state == State::Handshake) {
        // Before the upgrade there is no frame channel, so closing just drops the socket.
        drop("closed before its upgrade");
        return;
    }
    if (m_state != State::Open)
        return;
    writeFrame(WebSocketFrame::Close, WebSocketFrame::closePayload(code, reason));
    // writeFrame drops the connection, leaving it Done, when the queue has no room for the close
    // frame.
    if (m_state != State::Open)
        return; // dropped: the page takes nothing
    m_state = State::Closing;
    m_deadline.start(kCloseWaitMs);
}

void WebSocketConnection::onReadyRead()
{
    switch (m_state) {
    case State::Handshake:
        readHandshake();
        break;
    case State::Open:
    case State::Closing:
        // While paused, the page's bytes stay in the socket, and with the capped read buffer TCP
        // holds the sender back.
        if (m_bPaused)
            break;
        // At most kReadChunkBytes are taken per turn, so one busy page cannot starve the other
        // sessions.
        m_buffer += m_pSocket->read(kReadChunkBytes);
        readFrames();
        // The rest, if any, on the loop's next turn, after the other sessions.
        if (!m_bPaused && m_pSocket->bytesAvailable() > 0)
            QMetaObject::invokeMethod(this, &WebSocketConnection::onReadyRead,
                                      Qt::QueuedConnection);
        break;
    case State::Done:
        // After the end, incoming bytes are discarded so they do not pile up.
        m_pSocket->readAll();
        break;
    }
}

void WebSocketConnection::readHandshake()
{
    // Reading only room() bytes gives the reader no more than it can hold. Bytes after the request
    // stay in the socket for the frame reader.
    while (m_handshake.status() == HttpRequestReader::Status::Reading &&
           m_pSocket->bytesAvailable() > 0)
        m_handshake.take(m_pSocket->read(m_handshake.room()));
    switch (m_handshake.status()) {
    case HttpRequestReader::Status::Reading:
        return;
    case HttpRequestReader::Status::Complete:
        answerHandshake(m_handshake.request());
        return;
    default:
        refuse(m_handshake.status() == HttpRequestReader::Status::Refused ? m_handshake.refusal()
                                                                          : 400);
        return;
    }
}

void WebSocketConnection::answerHandshake(const HttpRequest& request)
{
    const QByteArray key = request.header("sec-websocket-key");
    if (request.method != "GET" || !hasToken(request.header("upgrade"), "websocket") ||
        !hasToken(request.header("connection"), "upgrade") || key.isEmpty()) {
        refuse(400);
        return;
    }
    // A 426 answer names version 13 in its Sec-WebSocket-Version header (see refuse).
    if (request.header("sec-websocket-version") != "13") {
        refuse(426);
        return;
    }
    const QString origin = QString::fromUtf8(request.header("origin"));
    // The origin is judged together with where the peer was when it was accepted.
    if (!m_policy.admits(origin, m_peer)) {
        qWarning() << "refused a web-socket session from origin" << origin;
        refuse(403);
        return;
    }

    m_pSocket->write("HTTP/1.1 101 Switching Protocols\r\n"
                     "Upgrade: websocket\r\n"
                     "Connection: Upgrade\r\n"
                     "Sec-WebSocket-Accept: " +
                     WebSocketFrame::acceptKey(key) + "\r\n\r\n");
    // The state becomes Open before opened is emitted, so the signal's slots can already send
    // text.
    m_state = State::Open;
    m_deadline.stop();
    emit opened();
    // Frames sent together with the upgrade request are already buffered, and no new readyRead may
    // arrive for them, so they are read now.
    if (m_pSocket->bytesAvailable() > 0)
        onReadyRead();
}

void WebSocketConnection::refuse(int status)
{
    // A refusal has an empty body and closes the connection. disconnectFromHost waits until the
    // answer has been written.
    QByteArray answer = CSocketManage::statusLine(status) + "Content-Length: 0\r\n";
    if (status == 426)
        answer += "Sec-WebSocket-Version: 13\r\n";
    m_pSocket->write(answer + "Connection: close\r\n\r\n");
    m_state = State::Done;
    m_deadline.stop();
    m_pSocket->disconnectFromHost();
}

void WebSocketConnection::readFrames()
{
    takeFrames();
    // Handled bytes are removed once per batch instead of once per frame. m_nTaken marks how far
    // handling got, including when it stopped early.
    m_buffer.remove(0, m_nTaken);
    m_nTaken = 0;
}

void WebSocketConnection::takeFrames()
{
    // Pausing from a slot of textMessageReceived stops the loop at once, and the frames not yet
    // handled stay in m_buffer.
    while ((m_state == State::Open || m_state == State::Closing) && !m_bPaused) {
        WebSocketFrame::Frame frame;
        switch (WebSocketFrame::takeFrame(m_buffer, m_nTaken, m_nMaxIncomingMessage, frame)) {
        case WebSocketFrame::Take::NeedMore:
            return;
        case WebSocketFrame::Take::TooLong:
            failConnection(WebSocketFrame::kCloseMessageTooBig, "message too big");
            return;
        case WebSocketFrame::Take::Unmasked:
            failConnection(WebSocketFrame::kCloseProtocolError, "frames must be masked");
            return;
        case WebSocketFrame::Take::Complete:
            break;
        }
        if (frame.reserved != 0) {
            failConnection(WebSocketFrame::kCloseProtocolError, "reserved bits set");
            return;
        }
        if (frame.opcode >= WebSocketFrame::Close) {
            // A control frame that is fragmented, or that carries more than 125 bytes, is passed
            // as -1 and fails the connection.
            handleControl(frame.fin && frame.payload.size() <= kMaxControlPayload ? frame.opcode
                                                                                  : -1,
                          frame.payload);
            // Control frames may arrive in the middle of a fragmented message; they leave
            // m_message untouched.
            continue;
        }
        if (m_state == State::Closing)
            continue; // data after our close frame is not read any more
        const bool continues = frame.opcode == WebSocketFrame::Continuation;
        const bool starts =
            frame.opcode == WebSocketFrame::Text || frame.opcode == WebSocketFrame::Binary;
        // A Continuation with no message open, a Text or Binary frame while one is open, and any
        // other data opcode all fail the connection.
        if ((!continues && !starts) || continues == (m_nMessageOpcode == 0)) {
            failConnection(WebSocketFrame::kCloseProtocolError, "unexpected frame");
            return;
        }
        if (starts)
            m_nMessageOpcode = frame.opcode;
        m_message += frame.payload;
        // Each frame fits maxIncomingMessage on its own, but fragments could add up past it, so
        // the assembled message is checked as well.
        if (m_message.size() > m_nMaxIncomingMessage) {
            failConnection(WebSocketFrame::kCloseMessageTooBig, "message too big");
            return;
        }
        if (frame.fin)
            endMessage();
    }
}

// `opcode` -1 stands for a control frame that breaks the rules (fragmented or too long).
void WebSocketConnection::handleControl(int opcode, const QByteArray& payload)
{
    switch (opcode) {
    case WebSocketFrame::Ping:
        // While Closing, a ping gets no pong.
        if (m_state == State::Open)
            writeFrame(WebSocketFrame::Pong, payload);
        return;
    case WebSocketFrame::Pong:
        return;
    case WebSocketFrame::Close:
        // The page's close is answered with its own code; after ours it is the answer.
        if (m_state == State::Open)
            writeFrame(WebSocketFrame::Close, payload.size() >= 2 ? payload.left(2) : QByteArray());
        m_state = State::Done;
        // The disconnected signal that follows leads to finish.
        m_pSocket->disconnectFromHost();
        return;
    default:
        failConnection(WebSocketFrame::kCloseProtocolError, "bad control frame");
        return;
    }
}

void WebSocketConnection::endMessage()
{
    // The message is copied and the fragment state reset before any check, so the next message
    // starts clean even when this one fails. Binary messages are discarded.
    const QByteArray message = m_message;
    const bool isText = m_nMessageOpcode == WebSocketFrame::Text;
    m_message.clear();
    m_nMessageOpcode = 0;
    if (!isText)
        return; // pages send text only
    if (!WebSocketFrame::isValidUtf8(message)) {
        failConnection(WebSocketFrame::kCloseInvalidText, "text is not UTF-8");
        return;
    }
    emit textMessageReceived(message);
}

void WebSocketConnection::failConnection(quint16 code, const QByteArray& reason)
{
    qWarning() << "web-socket connection failed:" << reason;
    // Once Closing, a second close frame cannot be sent, so the socket is dropped instead.
    if (m_state == State::Open)
        close(code, reason);
    else
        drop("it broke the protocol while closing");
}

void WebSocketConnection::writeFrame(int opcode, const QByteArray& payload)
{
    const QByteArray frame = WebSocketFrame::encode(opcode, payload);
    // The cap is checked before writing, so a frame that does not fit drops the connection instead
    // of being queued in part.
    if (m_pSocket->bytesToWrite() + frame.size() > kMaxQueuedBytes) {
        drop("the page does not take its messages");
        return;
    }
    m_pSocket->write(frame);
    // Out now, not on the event loop's next turn; what the socket does not take waits there.
    m_pSocket->flush();
    m_pWatch->written();
}

void WebSocketConnection::drop(const char* why)
{
    // Logging happens only when something was still open, so a drop after the socket has already
    // ended stays quiet.
    if (m_state != State::Done || m_pSocket->state() != QAbstractSocket::UnconnectedState)
        qWarning() << "web-socket connection dropped:" << why;
    m_state = State::Done;
    // abort throws away queued bytes, unlike disconnectFromHost. finish is then called directly;
    // its flag keeps closed to one emission even if disconnected also fires.
    m_pSocket->abort();
    finish();
}

void WebSocketConnection::finish()
{
    if (m_bFinished)
        return;
    m_bFinished = true;
    m_state = State::Done;
    m_deadline.stop();
    m_pWatch->stop();
    emit closed();
}
