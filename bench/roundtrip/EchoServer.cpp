/*
 * Runs a loopback web-socket echo on its own thread. The object is moved to m_thread, so the
 * server's slots and sockets run there. start and the destructor reach that thread with blocking
 * queued calls, which wait until the echo thread has done the work. Each accepted socket sends
 * every text back and deletes itself once it disconnects.
 */
#include "EchoServer.h"

#include <QHostAddress>
#include <QWebSocket>

EchoServer::EchoServer()
    : m_pServer(new QWebSocketServer(QStringLiteral("echo"), QWebSocketServer::NonSecureMode, this))
{
    connect(m_pServer, &QWebSocketServer::newConnection, this, &EchoServer::onNewConnection);
    // The server is a child of this object, so it moves to the echo thread with it.
    moveToThread(&m_thread);
    m_thread.start();
}

EchoServer::~EchoServer()
{
    // The server and its sockets belong to the echo thread: they go there.
    QMetaObject::invokeMethod(
        this, [this] { delete m_pServer; }, Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
}

quint16 EchoServer::start()
{
    quint16 port = 0;
    QMetaObject::invokeMethod(
        this,
        [&] {
            if (m_pServer->listen(QHostAddress::LocalHost, 0))
                port = m_pServer->serverPort();
        },
        Qt::BlockingQueuedConnection);
    return port;
}

void EchoServer::onNewConnection()
{
    while (QWebSocket* socket = m_pServer->nextPendingConnection()) {
        connect(socket, &QWebSocket::textMessageReceived, socket, &QWebSocket::sendTextMessage);
        connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
    }
}
