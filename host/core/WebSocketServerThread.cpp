/*
 * Runs the page's web-socket endpoint on its own thread and routes each session's traffic. A
 * connection gets a session id only once its upgrade succeeds; from then on, page text goes to
 * onTextMessage, which decrypts it or dispatches it by MainType to the firmware handler, the
 * auto-test handler or the plug-in. Plug-in answers come back through onSendMsg, which may switch
 * the session to encryption before sendToPage delivers them. updateFlow is called after each
 * message in either direction and after each drain, pausing reads on whichever side would outrun
 * the other's writer. onSessionDisconnected tears down every per-session table.
 */
#include "WebSocketServerThread.h"

#include <stdexcept>

#include <QCoreApplication>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <QtCore/private/qeventdispatcher_unix_p.h>
#include <QtDebug>

#include "CSocketManage.h"
#include "DescriptorLimit.h"
#include "GatedTcpServer.h"
#include "PluginLink.h"
#include "PluginSessions.h"
#include "SessionCipher.h"
#include "WebSocketConnection.h"
#include "WebSocketFrame.h"
#include "common/FailureAnswer.h"
#include "common/JsonText.h"
#include "common/PipeFrame.h"
#include "host/firmware/CDiyFirmware.h"
#include "host/firmware/DiyFirmwareRequests.h"

namespace {

// An encrypted message is Base64 of the padded text: a third longer than the largest frame.
constexpr qint64 kMaxIncomingMessage = qint64(kPipeFrameMaxPayload) / 3 * 4 + 64;
// Integer division comes first, so with a pipe frame limit of 1000 the limit is 1000 / 3 * 4 + 64
// = 333 * 4 + 64 = 1396 bytes.
constexpr int kAcceptRetryMs = 100;

} // namespace

WebSocketServerThread* WebSocketServerThread::getInstance()
{
    // A function-local static is initialised once even with concurrent callers; if the constructor
    // throws, the next call tries to construct it again.
    static WebSocketServerThread* instance = new WebSocketServerThread;
    return instance;
}

WebSocketServerThread::WebSocketServerThread()
    : m_autoTests([this](int id, const QByteArray& line) { sendPlainText(id, line); }, this),
      m_originPolicy(OriginPolicy::fromSettings(QCoreApplication::applicationDirPath() +
                                                QStringLiteral("/ClientCfg.ini")))
{
    m_pServer = new GatedTcpServer(
        [this](QTcpSocket* socket, PeerOwner::Peer peer) { onNewConnection(socket, peer); }, this);
    int port = kFirstPort;
    // Tries each port from kFirstPort to kLastPort in turn, so if 54466 and 54467 are taken the
    // server opens 54468 and that port is the one reported at the next line.
    while (!m_pServer->open(QHostAddress::LocalHost, quint16(port))) {
        if (++port > kLastPort)
            throw std::runtime_error("create websocket server fail");
    }
    CSocketManage::getInstance()->setWebSocketPort(port);
    // Qt stops accepting for good when an accept fails for want of descriptors or memory; the
    // server accepts again once some may have come free.
    connect(m_pServer, &QTcpServer::acceptError, this, [this](QAbstractSocket::SocketError error) {
        qWarning() << "web-socket server could not accept:" << error;
        QTimer::singleShot(kAcceptRetryMs, m_pServer, &QTcpServer::resumeAccepting);
    });
    m_pPlugins = new PluginSessions(this);
    connect(m_pPlugins, &PluginSessions::messageReceived, this,
            [this](int id, const QByteArray& payload) {
                onSendMsg(payload, id);
                updateFlow(id);
            });
    connect(m_pPlugins, &PluginSessions::drained, this, &WebSocketServerThread::updateFlow);
    connect(m_pPlugins, &PluginSessions::lost, this, [this](int id, const QString& reason) {
        onPluginLost(id, reason);
        emit endPluginSig(id);
    });

    // The thread is started only after every connection above is made and the object is moved, so
    // no event reaches a handler before setup is complete; the dispatcher must be set before
    // start.
    m_pThread = new QThread(this);
    // The GLib loop wakes itself through its eventfd whenever a socket's write notifier turns on
    // or off, which a buffered socket does around every write: four extra kernel calls for every
    // message that passes through. The plain poll loop only changes its own list.
    m_pThread->setEventDispatcher(new QEventDispatcherUNIX);
    // Moving this object also moves its children, so the server and the plug-in sessions handle
    // their events on the new thread.
    moveToThread(m_pThread);
    m_pThread->start(QThread::InheritPriority);
}

quint16 WebSocketServerThread::port() const
{
    return m_pServer->serverPort();
}

void WebSocketServerThread::onNewConnection(QTcpSocket* socket, PeerOwner::Peer peer)
{
    // A client whose descriptor lies in the reserved headroom gets a bare 503 instead of an
    // upgrade.
    if (isInHeadroom(int(socket->socketDescriptor()))) {
        qWarning() << "web-socket server is out of descriptors; a client is refused";
        socket->write(CSocketManage::statusLine(503) +
                      "Content-Length: 0\r\nConnection: close\r\n\r\n");
        // disconnectFromHost lets the queued 503 be written first; the socket deletes itself once
        // the disconnect is complete.
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        socket->disconnectFromHost();
        return;
    }
    auto* connection =
        new WebSocketConnection(socket, peer, kMaxIncomingMessage, m_originPolicy, this);
    connect(connection, &WebSocketConnection::opened, this,
            [this, connection] { onSessionOpened(connection); });
    // A connection refused at its upgrade never becomes a session.
    connect(connection, &WebSocketConnection::closed, connection, &QObject::deleteLater);
}

void WebSocketServerThread::onSessionOpened(WebSocketConnection* connection)
{
    // The id is taken only here, so a connection that is refused at its upgrade uses up no id.
    const int id = CSocketManage::getInstance()->takeNextSessionId();
    m_sockets.insert(id, connection);
    m_pPlugins->open(id);
    connect(connection, &WebSocketConnection::closed, this,
            [this, id] { onSessionDisconnected(id); });
    connect(connection, &WebSocketConnection::textMessageReceived, this,
            [this, id](const QByteArray& text) {
                onTextMessage(id, text);
                updateFlow(id);
            });
    connect(connection, &WebSocketConnection::drained, this, [this, id] { updateFlow(id); });
    // The window name and SDK info were stored under the id that this session has just taken; if
    // neither was set, an empty pair is sent.
    const QPair<QString, QString> start = m_pendingStart.value(id);
    emit newConnectionSig(id, start.first, start.second);
}

void WebSocketServerThread::onEmbedBrwoseWndID(QString strWndName)
{
    // Stored under the next id to be handed out, so the value belongs to whichever session opens
    // next.
    m_pendingStart[CSocketManage::getInstance()->peekNextSessionId()].first = strWndName;
}

void WebSocketServerThread::onInitSDKInfo(QString value)
{
    m_pendingStart[CSocketManage::getInstance()->peekNextSessionId()].second = value;
}

void WebSocketServerThread::onTextMessage(int nSessionID, const QByteArray& bytes)
{
    const auto record = m_encryption.value(nSessionID);
    if (record && record->encrypted) {
        // An encrypted session reaches only its plug-in; what does not decrypt is no request.
        QByteArray plain;
        const int rc = aesDecrypt(bytes, plain, record->iv, record->key);
        if (rc == kCipherOk || plain == bytes)
            sendToPlugin(nSessionID, plain);
        else
            sendToPage(nSessionID, FailureAnswer::forText(QByteArray()));
        return;
    }

    // A text that is no request goes to the plug-in too, which answers it.
    Json::Value request;
    // Text that is not a JSON object, or has no MainType, counts as 0 and falls through to the
    // plug-in.
    const int mainType =
        JsonText::parseObject(bytes, request) ? JsonText::intOr(request, "MainType", 0) : 0;
    switch (mainType) {
    case 201:
        onMainMsgDiyFirmware(bytes, nSessionID);
        break;
    case 301:
        onMainMsgAutoTest(bytes, nSessionID);
        break;
    default:
        sendToPlugin(nSessionID, bytes);
        break;
    }
}

void WebSocketServerThread::sendToPlugin(int nSessionID, const QByteArray& message)
{
    // A message of exactly kPipeFrameMaxPayload bytes still goes to the plug-in; anything longer
    // never does, and the page gets a failure answer only if forText produces one.
    if (message.size() <= kPipeFrameMaxPayload) {
        m_pPlugins->send(nSessionID, message);
        return;
    }
    const QByteArray answer = FailureAnswer::forText(message);
    if (!answer.isEmpty())
        sendToPage(nSessionID, answer);
}

void WebSocketServerThread::onSendMsg(QByteArray msg, int nSessionID)
{
    WebSocketConnection* socket = m_sockets.value(nSessionID);
    if (!socket || !socket->isOpen())
        return;

    Json::Value answer;
    if (JsonText::parseObject(msg, answer)) {
        // Msg defaults to -1 when it is missing, so such an answer matches neither case below and
        // goes straight to the page.
        const int answered = JsonText::intOr(answer, "Msg", -1);
        // The plug-in answers {"key":{"key":<16 characters>,"iv":""}}; an answer without a key
        // (a failed request) leaves the session as it is.
        const Json::Value& keyObject = answer["key"];
        const Json::Value& keyText = keyObject.isObject() ? keyObject["key"] : Json::Value();
        // The key answer is sent through sendPlainText even though the session is now encrypted,
        // so the page receives its key in clear text before any ciphertext.
        if (answered == 32 && keyText.isString() && !keyText.asString().empty()) {
            auto record = std::make_shared<CUserLoginInfo>();
            const std::string key = keyText.asString();
            record->setKey(key.data(), key.size());
            record->encrypted = true;
            m_encryption.insert(nSessionID, record);
            sendPlainText(nSessionID, msg);
            return;
        }
        // The auto-test handler sees the answer, and it still reaches the page below.
        if (answered == 302)
            m_autoTests.takePluginAnswer(nSessionID, answer);
    }
    sendToPage(nSessionID, msg);
}

void WebSocketServerThread::sendToPage(int nSessionID, const QByteArray& msg)
{
    WebSocketConnection* socket = m_sockets.value(nSessionID);
    if (!socket || !socket->isOpen())
        return;
    const auto record = m_encryption.value(nSessionID);
    if (record && record->encrypted) {
        QByteArray cipher;
        // A reply that fails to encrypt is dropped rather than sent in clear text.
        if (aesEncrypt(msg, cipher, record->iv, record->key) != kCipherOk) {
            qWarning() << "session" << nSessionID << "answer could not be encrypted; dropped";
            return;
        }
        socket->sendText(cipher);
        return;
    }
    sendPlainText(nSessionID, msg);
}

void WebSocketServerThread::sendPlainText(int nSessionID, const QByteArray& text)
{
    WebSocketConnection* socket = m_sockets.value(nSessionID);
    if (!socket || !socket->isOpen())
        return;
    // A text frame carries UTF-8 only; anything else would make the page drop the connection.
    socket->sendText(WebSocketFrame::isValidUtf8(text) ? text : QString::fromUtf8(text).toUtf8());
}

void WebSocketServerThread::onPluginLost(int nSessionID, QString reason)
{
    m_pPlugins->close(nSessionID);
    if (WebSocketConnection* socket = m_sockets.value(nSessionID))
        socket->close(WebSocketFrame::kCloseInternalError, reason.toUtf8());
}

void WebSocketServerThread::onPluginLinkUp(int nSessionID, PluginLink* link)
{
    m_pPlugins->attach(nSessionID, link);
}

void WebSocketServerThread::onSendToPlugin(QByteArray msg, int nSessionID)
{
    m_pPlugins->send(nSessionID, msg);
}

void WebSocketServerThread::updateFlow(int nSessionID)
{
    WebSocketConnection* page = m_sockets.value(nSessionID);
    if (!page)
        return;
    const bool pageFull = page->isFull();
    // Example: the page stops reading and its backlog passes the pause mark, so both sides stop
    // reading; once the page drains, drained calls this again and both resume.
    page->setReadingPaused(pageFull || m_pPlugins->isFull(nSessionID));
    m_pPlugins->setReadingPaused(nSessionID, pageFull);
}

void WebSocketServerThread::onSessionDisconnected(int nSessionID)
{
    const auto it = m_sockets.find(nSessionID);
    if (it == m_sockets.end())
        return;
    if (WebSocketConnection* socket = it.value()) {
        CDiyFirmware::getInstance()->releaseSession(nSessionID);
        m_autoTests.endSession(nSessionID);
        // The teardown runs in this order: firmware work is released, auto tests end, the socket
        // closes and is deleted later, and only then is the session forgotten and announced.
        socket->close(WebSocketFrame::kCloseNormal);
        socket->deleteLater();
        m_sockets.erase(it);
        m_pPlugins->close(nSessionID);
        emit disconnectWebsocketSig(nSessionID);
    }
    // The key goes with the session, so a later session that reuses the id starts out unencrypted.
    m_encryption.remove(nSessionID);
    const auto chooser = m_choosers.find(nSessionID);
    if (chooser != m_choosers.end() && chooser.value() >= 0) {
        // -1 marks that no chooser is left to end; it is set only if termination succeeded.
        if (terminateChooserProcess(this, chooser.value()))
            chooser.value() = -1;
    }
}

void WebSocketServerThread::onMainMsgDiyFirmware(const QByteArray& msg, int nSessionID)
{
    // Firmware answers always go out through sendPlainText; encrypted sessions never reach this
    // handler, because onTextMessage returns before dispatching them.
    const DiyRequestServer server{
        this, &m_choosers, [this](int id) { return m_sockets.value(id) != nullptr; },
        [this](int id, const QByteArray& text) { sendPlainText(id, text); }};
    handleDiyFirmwareRequest(server, msg, nSessionID);
}

void WebSocketServerThread::onMainMsgAutoTest(const QByteArray& msg, int nSessionID)
{
    if (m_sockets.value(nSessionID))
        m_autoTests.handle(msg, nSessionID);
}
