// The hand-made server's web-socket sessions: upgrade, one thread per session, frames both ways.
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <system_error>
#include <thread>

#include <QtDebug>

#include "CSocketManage.h"
#include "ClientConnection.h"
#include "GeneralSocket.h"
#include "HttpRequest.h"
#include "JsonText.h"
#include "PipeFrame.h"
#include "SessionCipher.h"
#include "WebSocketFrame.h"

namespace {

constexpr int kFrameTimeoutSeconds = 3;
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

QByteArray closeCodePayload(quint16 code)
{
    QByteArray payload;
    payload.append(char(code >> 8)).append(char(code & 0xff));
    return payload;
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

int GeneralSocket::upgradeWebSocket(int socket, const HttpRequest& request)
{
    const QString origin = QString::fromUtf8(request.header("origin"));
    if (!m_originPolicy.allows(origin)) {
        qWarning() << "GeneralSocket: refused a web-socket session from origin" << origin;
        CSocketManage::sendTextReply({}, 403, socket);
        return OriginRefused;
    }

    CSocketManage* registry = CSocketManage::getInstance();
    int held = -1;
    switch (registry->addSocket(socket, held)) {
    case -1:
        return TableFull;
    case -2:
        return NoMemory;
    default:
        break;
    }
    const int handshakeResult = handshake(socket, request);
    if (handshakeResult != UpgradeDone) {
        registry->removeSocket(socket);
        return handshakeResult;
    }

    const int id = registry->takeNextSessionId();
    m_nCurrentSessionId = id;
    registry->setSessionSocket(id, socket);
    {
        std::lock_guard<std::mutex> lock(m_sessionThreadsMutex);
        ++m_nSessionThreads;
    }
    try {
        std::thread([this, socket, id] { runSession(socket, id); }).detach();
    } catch (const std::system_error&) {
        registry->removeSocket(socket);
        registry->removeSession(id);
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
    if (CSocketManage::sendAll(socket, answer.constData(), answer.size(), kFrameTimeoutSeconds) !=
        answer.size())
        return HandshakeNotSent;
    return UpgradeDone;
}

void GeneralSocket::runSession(int socket, int nSessionID)
{
    // Web-socket sessions of this server start their plug-in without device-library settings.
    emit sigNewGeneralSocketConnect(nSessionID, wndId(), QString());
    CSocketManage::getInstance()->setRecord(socket, std::make_shared<CUserLoginInfo>());

    QByteArray buffer;
    bool open = true;
    while (open && !m_bStop) {
        pollfd descriptor{socket, POLLIN, 0};
        const int ready = ::poll(&descriptor, 1, kStopCheckMs);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            break;
        if (ready == 0)
            continue;
        const int before = buffer.size();
        buffer.resize(before + kReceiveChunk);
        const ssize_t n = ::recv(socket, buffer.data() + before, kReceiveChunk, 0);
        buffer.resize(before + int(qMax<ssize_t>(n, 0)));
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0)
            break; // closed by the page, or by "V1_PluginLogout"
        open = handleFrames(socket, nSessionID, buffer);
    }
    endSession(socket, nSessionID);

    std::lock_guard<std::mutex> lock(m_sessionThreadsMutex);
    --m_nSessionThreads;
    m_sessionThreadsDone.notify_all();
}

// Handles every complete frame in the buffer, at once; false ends the session.
bool GeneralSocket::handleFrames(int socket, int nSessionID, QByteArray& buffer)
{
    for (;;) {
        WebSocketFrame::Frame frame;
        switch (WebSocketFrame::takeFrame(buffer, kMaxIncomingPayload, frame)) {
        case WebSocketFrame::Take::NeedMore:
            return true;
        case WebSocketFrame::Take::TooLong:
            qWarning() << "GeneralSocket: session" << nSessionID << "sent an over-long frame";
            sendFrame(socket, closeCodePayload(WebSocketFrame::kCloseMessageTooBig),
                      WebSocketFrame::Close);
            return false;
        case WebSocketFrame::Take::Complete:
            break;
        }
        // Fragmented messages and extensions are not spoken here.
        if (!frame.fin || frame.reserved != 0)
            return false;
        if (frame.opcode == WebSocketFrame::Close)
            return false;
        if (frame.opcode == WebSocketFrame::Text)
            passTextOn(socket, nSessionID, frame.payload);
    }
}

void GeneralSocket::passTextOn(int socket, int nSessionID, const QByteArray& payload)
{
    CSocketManage* registry = CSocketManage::getInstance();
    QByteArray text = payload;
    const auto record = registry->record(socket);
    if (record && record->encrypted) {
        // Text that is not Base64 goes on as it came; a failed cipher step goes nowhere.
        QByteArray plain;
        if (aesDecrypt(payload, plain, record->iv, record->key) != kCipherOk && plain != payload)
            return;
        text = plain;
    }
    if (registry->sessionSocket(nSessionID) != socket)
        return;
    emit sigSendGeneralSocketMsg(text, nSessionID);
}

void GeneralSocket::endSession(int socket, int nSessionID)
{
    CSocketManage* registry = CSocketManage::getInstance();
    {
        std::lock_guard<std::mutex> lock(m_sendMutex);
        registry->removeRecord(socket);
        registry->removeSession(nSessionID);
        registry->removeSocket(socket);
        closeConnection(socket);
    }
    emit sigDestoryNamedPipe(nSessionID);
}

void GeneralSocket::onSendMsg(QByteArray msg, int nSessionID)
{
    CSocketManage* registry = CSocketManage::getInstance();
    std::lock_guard<std::mutex> lock(m_sendMutex);
    const int socket = registry->sessionSocket(nSessionID);
    if (socket < 0)
        return;

    Json::Value message;
    if ((msg.contains("V1_PluginLogout") || msg.contains("IsUpgrade")) &&
        JsonText::parseObject(msg, message)) {
        if (message.isMember("IsUpgrade")) {
            const auto record = registry->record(socket);
            auto updated = record ? std::make_shared<CUserLoginInfo>(*record)
                                  : std::make_shared<CUserLoginInfo>();
            updated->isUpgrade = readBool(message["IsUpgrade"]);
            registry->setRecord(socket, updated);
        } else if (message.isMember("V1_PluginLogout")) {
            // The session's thread sees the socket end and ends the session and its plug-in.
            ::shutdown(socket, SHUT_RDWR);
            return;
        }
    }

    int held = -1;
    if (registry->containsSocket(socket, held) != 0 || msg.isEmpty())
        return;
    writeFrame(socket, msg, WebSocketFrame::Text);
}

qint64 GeneralSocket::sendFrame(int socket, const QByteArray& text, int opcode)
{
    std::lock_guard<std::mutex> lock(m_sendMutex);
    return writeFrame(socket, text, opcode);
}

qint64 GeneralSocket::writeFrame(int socket, const QByteArray& text, int opcode)
{
    QByteArray payload = text;
    const auto record = CSocketManage::getInstance()->record(socket);
    if (opcode == WebSocketFrame::Text && record && record->encrypted) {
        payload.clear();
        if (aesEncrypt(text, payload, record->iv, record->key) != kCipherOk) {
            qWarning() << "GeneralSocket: a plug-in message could not be encrypted; dropped";
            return -1;
        }
    }
    const QByteArray frame = WebSocketFrame::encode(opcode, payload);
    return CSocketManage::sendAll(socket, frame.constData(), frame.size(), kFrameTimeoutSeconds);
}
