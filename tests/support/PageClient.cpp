/*
 * Drives a WebSocket client to a local page server in tests. Received texts queue in m_received
 * and a disconnect sets m_bClosed; open, next and waitForClose each serve the event loop until one
 * of these changes.
 */
#include "PageClient.h"

#include <QUrl>

#include "ChildProcess.h"

PageClient::PageClient(const QString& origin) : m_socket(origin)
{
    // 64 MiB, so large page messages are not refused.
    m_socket.setMaxAllowedIncomingMessageSize(64 * 1024 * 1024);
    connect(&m_socket, &QWebSocket::textMessageReceived, this,
            [this](const QString& text) { m_received.enqueue(text); });
    connect(&m_socket, &QWebSocket::disconnected, this, [this] { m_bClosed = true; });
}

bool PageClient::open(quint16 port, int timeoutMs)
{
    // Cleared so that an earlier disconnect does not end the wait at once; a refused connection
    // sets it again, and open then returns false without waiting out the timeout.
    m_bClosed = false;
    m_socket.open(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(port)));
    return waitUntil(
               [this] { return m_socket.state() == QAbstractSocket::ConnectedState || m_bClosed; },
               timeoutMs) &&
           m_socket.state() == QAbstractSocket::ConnectedState;
}

void PageClient::send(const QByteArray& text)
{
    m_socket.sendTextMessage(QString::fromUtf8(text));
}

QString PageClient::next(int timeoutMs)
{
    // On timeout the result is a null QString.
    if (!waitUntil([this] { return !m_received.isEmpty(); }, timeoutMs))
        return QString();
    return m_received.dequeue();
}

bool PageClient::waitForClose(int timeoutMs)
{
    return waitUntil([this] { return m_bClosed; }, timeoutMs);
}

void PageClient::close()
{
    m_socket.close();
    waitForClose();
}
