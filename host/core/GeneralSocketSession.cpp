// The hand-made server's web-socket sessions: upgrade, one thread per session, frames both ways.
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <thread>

#include <QtDebug>

#include "CSocketManage.h"
#include "ClientConnection.h"
#include "GeneralSocket.h"
#include "HttpRequest.h"
#include "SessionCipher.h"
#include "WebSocketFrame.h"
#include "common/FailureAnswer.h"
#include "common/JsonText.h"
#include "common/PipeFrame.h"

namespace {

constexpr int kHandshakeTimeoutSeconds = 3;
// How often an idle session looks whether the server is stopping.
constexpr int kStopCheckMs = 200;
constexpr int kReceiveChunk = 64 * 1024;
// An encrypted text is Base64 of the padded message, a third longer than the largest message
// the plug-in link carries.
constexpr qint64 kMaxIncomingPayload = qint64(kPipeFrameMaxPayload) / 3 * 4 + 64;
// The key header's line, name included, must stay shorter than this.
constexpr int kMaxKeyLine = 220;

enum UpgradeResult {
    UpgradeDone = 100,
    TableFull = 100001,
    NoMemory = 100002,
    NoKey = 100003,
    BadKey = 100004,
    HandshakeNotSent = 100005,
    NoThread = 100006,
    OriginRefused = 100007,
};

// The close frame's payload that ends the session for a frame it may not send; empty when the
// frame is taken (pings, pongs and binary messages are taken and ignored).
QByteArray refusalOf(const WebSocketFrame::Frame& frame)
{
    using namespace WebSocketFrame;
    constexpr int kMaxControlPayload = 125;
    if (frame.reserved != 0)
        return closePayload(kCloseProtocolError, "reserved bits set");
    switch (frame.opcode) {
    case Text:
    case Binary:
        // Fragmented messages are not spoken here.
        if (!frame.fin)
            return closePayload(kCloseUnsupportedData, "fragmented messages are not taken");
        if (frame.opcode == Text && !isValidUtf8(frame.payload))
            return closePayload(kCloseInvalidText, "text is not UTF-8");
        return {};
    case Continuation:
        return closePayload(kCloseProtocolError, "unexpected frame");
    case Close:
    case Ping:
    case Pong:
        if (!frame.fin || frame.payload.size() > kMaxControlPayload)
            return closePayload(kCloseProtocolError, "bad control frame");
        return {};
    default:
        return closePayload(kCloseProtocolError, "reserved opcode");
    }
}

bool readBool(const Json::Value& value)
{
    try {
        return value.asBool();
    } catch (const Json::Exception&) {
        return false;
    }
}

} // namespace

int GeneralSocket::upgradeWebSocket(int socket, PeerOwner::Peer peer, const HttpRequest& request)
{
    if (!admits(peer, request)) {
        qWarning() << "GeneralSocket: refused a web-socket session from origin"
                   << request.header("origin");
        CSocketManage::sendTextReply({}, 403, socket);
        return OriginRefused;
    }

    CSocketManage* registry = CSocketManage::getInstance();
    int held = -1;
    switch (registry->addSocket(socket, held)) {
    case -1:
        CSocketManage::sendTextReply({}, 503, socket);
        return TableFull;
    case -2:
        CSocketManage::sendTextReply({}, 503, socket);
        return NoMemory;
    default:
        break;
    }
    const int handshakeResult = handshake(socket, request);
    if (handshakeResult != UpgradeDone) {
        registry->removeSocket(socket);
        if (handshakeResult != HandshakeNotSent)
            CSocketManage::sendTextReply({}, 400, socket);
        return handshakeResult;
    }

    const int id = registry->takeNextSessionId();
    registry->setSessionSocket(id, socket);
    {
        std::lock_guard<std::mutex> lock(m_recordMutex);
        m_sessionOwners.insert(id, identityOf(socket, request));
    }
    auto outbox = std::make_shared<SessionOutbox>();
    {
        std::lock_guard<std::mutex> lock(m_outboxMutex);
        m_outboxes.insert(id, outbox);
    }
    {
        std::lock_guard<std::mutex> lock(m_sessionThreadsMutex);
        ++m_nSessionThreads;
    }
    try {
        std::thread([this, socket, id, outbox] { runSession(socket, id, outbox); }).detach();
    } catch (const std::system_error&) {
        // The page has its upgrade already: it is told in the session's own terms.
        const QByteArray close = WebSocketFrame::encode(
            WebSocketFrame::Close,
            WebSocketFrame::closePayload(WebSocketFrame::kCloseInternalError, "no thread"));
        CSocketManage::sendAll(socket, close.constData(), close.size(), kHandshakeTimeoutSeconds);
        registry->removeSocket(socket);
        registry->removeSession(id);
        {
            std::lock_guard<std::mutex> lock(m_recordMutex);
            m_sessionOwners.remove(id);
        }
        {
            std::lock_guard<std::mutex> lock(m_outboxMutex);
            m_outboxes.remove(id);
        }
        std::lock_guard<std::mutex> lock(m_sessionThreadsMutex);
        --m_nSessionThreads;
        return NoThread;
    }
    return UpgradeDone;
}

int GeneralSocket::handshake(int socket, const HttpRequest& request)
{
    if (!request.headers.contains("sec-websocket-key"))
        return NoKey;
    const QByteArray key = request.header("sec-websocket-key");
    if (key.isEmpty() || key.size() + int(sizeof "Sec-WebSocket-Key: ") - 1 >= kMaxKeyLine)
        return BadKey;
    const QByteArray answer = "HTTP/1.1 101 Switching Protocols\r\n"
                              "Upgrade: websocket\r\n"
                              "Connection: Upgrade\r\n"
                              "Sec-WebSocket-Accept: " +
                              WebSocketFrame::acceptKey(key) + "\r\n\r\n";
    if (CSocketManage::sendAll(socket, answer.constData(), answer.size(),
                               kHandshakeTimeoutSeconds) != answer.size())
        return HandshakeNotSent;
    return UpgradeDone;
}

void GeneralSocket::runSession(int socket, int nSessionID, std::shared_ptr<SessionOutbox> outbox)
{
    // Web-socket sessions of this server start their plug-in without device-library settings.
    emit sigNewGeneralSocketConnect(nSessionID, wndId(), QString());
    CSocketManage::getInstance()->setRecord(socket, std::make_shared<CUserLoginInfo>());

    const SessionOutbox::Encoder encode = [this, socket](const SessionOutbox::Message& message) {
        return frameFor(socket, message);
    };
    QByteArray buffer;
    while (!m_bStop) {
        const SessionOutbox::Flush flush = outbox->flush(socket, encode);
        if (flush == SessionOutbox::Flush::Failed)
            break;
        if (outbox->drainedAfterFull())
            emit sigPageBacklog(nSessionID, false);
        if (outbox->overflowed() || outbox->stalled()) {
            qWarning() << "GeneralSocket: session" << nSessionID
                       << "does not take its messages; it is closed";
            break;
        }
        const bool ending = outbox->ending();
        if (ending && flush == SessionOutbox::Flush::Idle)
            break; // closed by "V1_PluginLogout", by a bad frame or by a lost plug-in

        const bool pending = flush == SessionOutbox::Flush::Pending;
        // A page is not read while it does not take its answers or its plug-in does not take
        // its requests: what it sends meanwhile waits in its own buffers, not in Sentamo's
        // memory.
        const bool reading = !ending && !outbox->isFull() && !outbox->pluginFull();
        pollfd descriptors[2] = {
            {socket, short((reading ? POLLIN : 0) | (pending ? POLLOUT : 0)), 0},
            {outbox->wakeDescriptor(), POLLIN, 0}};
        const int wait = pending ? std::min(kStopCheckMs, outbox->msUntilStalled()) : kStopCheckMs;
        const int ready = ::poll(descriptors, 2, wait);
        if (ready < 0 && errno != EINTR)
            break;
        if (descriptors[1].revents != 0)
            outbox->clearWake();
        if (!reading || !(descriptors[0].revents & (POLLIN | POLLHUP | POLLERR)))
            continue;
        if (!receive(socket, nSessionID, buffer, *outbox))
            break;
    }
    endSession(socket, nSessionID);

    std::lock_guard<std::mutex> lock(m_sessionThreadsMutex);
    --m_nSessionThreads;
    m_sessionThreadsDone.notify_all();
}

bool GeneralSocket::receive(int socket, int nSessionID, QByteArray& buffer, SessionOutbox& outbox)
{
    const int before = buffer.size();
    buffer.resize(before + kReceiveChunk);
    const ssize_t n = ::recv(socket, buffer.data() + before, kReceiveChunk, 0);
    buffer.resize(before + int(qMax<ssize_t>(n, 0)));
    if (n < 0 && (errno == EINTR || errno == EAGAIN))
        return true;
    if (n <= 0)
        return false; // closed by the page
    handleFrames(socket, nSessionID, buffer, outbox);
    return true;
}

// Handles every complete frame in the buffer, at once, and drops their bytes.
void GeneralSocket::handleFrames(int socket, int nSessionID, QByteArray& buffer,
                                 SessionOutbox& outbox)
{
    int position = 0;
    handleFramesFrom(socket, nSessionID, buffer, position, outbox);
    buffer.remove(0, position);
}

// A frame that ends the session makes the outbox end it, after the close frame when there is
// one.
void GeneralSocket::handleFramesFrom(int socket, int nSessionID, const QByteArray& buffer,
                                     int& position, SessionOutbox& outbox)
{
    while (!outbox.ending()) {
        WebSocketFrame::Frame frame;
        switch (WebSocketFrame::takeFrame(buffer, position, kMaxIncomingPayload, frame)) {
        case WebSocketFrame::Take::NeedMore:
            return;
        case WebSocketFrame::Take::TooLong:
            qWarning() << "GeneralSocket: session" << nSessionID << "sent an over-long frame";
            outbox.endAfterQueued(
                WebSocketFrame::closePayload(WebSocketFrame::kCloseMessageTooBig));
            return;
        case WebSocketFrame::Take::Unmasked:
            qWarning() << "GeneralSocket: session" << nSessionID << "sent an unmasked frame";
            outbox.endAfterQueued(WebSocketFrame::closePayload(WebSocketFrame::kCloseProtocolError,
                                                               "frames must be masked"));
            return;
        case WebSocketFrame::Take::Complete:
            break;
        }
        const QByteArray refusal = refusalOf(frame);
        if (!refusal.isEmpty()) {
            qWarning() << "GeneralSocket: session" << nSessionID
                       << "sent a frame it may not:" << refusal.mid(2);
            outbox.endAfterQueued(refusal);
            return;
        }
        if (frame.opcode == WebSocketFrame::Close) {
            outbox.endAfterQueued();
            return;
        }
        if (frame.opcode == WebSocketFrame::Text)
            passTextOn(socket, nSessionID, frame.payload);
    }
}

void GeneralSocket::passTextOn(int socket, int nSessionID, const QByteArray& payload)
{
    CSocketManage* registry = CSocketManage::getInstance();
    QByteArray text = payload;
    const auto record = registry->record(socket);
    // Text that is not Base64 goes on as it came; one that does not decrypt is no request, and
    // one too long for the plug-in link cannot reach it: both are answered here.
    bool bDeliverable = true;
    if (record && record->encrypted) {
        QByteArray plain;
        bDeliverable =
            aesDecrypt(payload, plain, record->iv, record->key) == kCipherOk || plain == payload;
        text = bDeliverable ? plain : QByteArray();
    }
    if (registry->sessionSocket(nSessionID) != socket)
        return;
    if (bDeliverable && text.size() <= kPipeFrameMaxPayload) {
        emit sigSendGeneralSocketMsg(text, nSessionID);
        return;
    }
    const QByteArray answer = FailureAnswer::forText(text);
    const auto outbox = outboxOf(nSessionID);
    if (outbox && !answer.isEmpty())
        outbox->push({answer, WebSocketFrame::Text});
}

void GeneralSocket::endSession(int socket, int nSessionID)
{
    CSocketManage* registry = CSocketManage::getInstance();
    {
        std::lock_guard<std::mutex> lock(m_outboxMutex);
        m_outboxes.remove(nSessionID);
    }
    {
        std::lock_guard<std::mutex> lock(m_recordMutex);
        registry->removeRecord(socket);
        registry->removeSession(nSessionID);
        m_sessionOwners.remove(nSessionID);
        registry->removeSocket(socket);
        closeConnection(socket);
    }
    emit sigDestoryNamedPipe(nSessionID);
}

std::shared_ptr<SessionOutbox> GeneralSocket::outboxOf(int nSessionID) const
{
    std::lock_guard<std::mutex> lock(m_outboxMutex);
    return m_outboxes.value(nSessionID);
}

void GeneralSocket::onSendMsg(QByteArray msg, int nSessionID)
{
    const auto outbox = outboxOf(nSessionID);
    if (!outbox)
        return;

    Json::Value message;
    if ((msg.contains("V1_PluginLogout") || msg.contains("IsUpgrade")) &&
        JsonText::parseObject(msg, message)) {
        if (message.isMember("IsUpgrade")) {
            CSocketManage* registry = CSocketManage::getInstance();
            std::lock_guard<std::mutex> lock(m_recordMutex);
            const int socket = registry->sessionSocket(nSessionID);
            const auto record = registry->record(socket);
            auto updated = record ? std::make_shared<CUserLoginInfo>(*record)
                                  : std::make_shared<CUserLoginInfo>();
            updated->isUpgrade = readBool(message["IsUpgrade"]);
            if (socket >= 0)
                registry->setRecord(socket, updated);
        } else if (message.isMember("V1_PluginLogout")) {
            outbox->endAfterQueued(); // the session ends, and its plug-in with it
            return;
        }
    }
    // A message past the queue's cap ends the session; its thread says so. A page that takes
    // its answers slower than its plug-in gives them leaves the rest in the plug-in's buffers.
    if (!msg.isEmpty() && outbox->push({msg, WebSocketFrame::Text}) && outbox->filledNow())
        emit sigPageBacklog(nSessionID, true);
}

void GeneralSocket::onPluginBacklog(int nSessionID, bool full)
{
    if (const auto outbox = outboxOf(nSessionID))
        outbox->setPluginFull(full);
}

void GeneralSocket::onPluginLost(int nSessionID, QString reason)
{
    if (const auto outbox = outboxOf(nSessionID))
        outbox->endAfterQueued(
            WebSocketFrame::closePayload(WebSocketFrame::kCloseInternalError, reason.toUtf8()));
}

QByteArray GeneralSocket::frameFor(int socket, const SessionOutbox::Message& message) const
{
    QByteArray payload = message.text;
    const auto record = CSocketManage::getInstance()->record(socket);
    if (message.opcode == WebSocketFrame::Text && record && record->encrypted) {
        payload.clear();
        if (aesEncrypt(message.text, payload, record->iv, record->key) != kCipherOk) {
            qWarning() << "GeneralSocket: a plug-in message could not be encrypted; dropped";
            return {};
        }
    }
    return WebSocketFrame::encode(message.opcode, payload);
}
