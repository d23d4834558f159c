/*
 * Drives a web-socket synchronously. Each call runs its own event loop and arms a single-shot
 * time-out, and waits until the socket's signal or the time-out quits that loop.
 */
#include "RoundTripClient.h"

#include <QEventLoop>
#include <QTimer>

RoundTripClient::RoundTripClient()
{
    m_socket.setMaxAllowedIncomingMessageSize(64 * 1024 * 1024);
}

bool RoundTripClient::open(const QUrl& url, int timeoutMs)
{
    QEventLoop loop;
    QObject::connect(&m_socket, &QWebSocket::connected, &loop, &QEventLoop::quit);
    QObject::connect(&m_socket, &QWebSocket::disconnected, &loop, &QEventLoop::quit);
    // Connection, disconnection or time-out ends the wait, whichever comes first; the socket's
    // state then tells which one it was.
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    m_socket.open(url);
    loop.exec();
    return m_socket.state() == QAbstractSocket::ConnectedState;
}

QString RoundTripClient::exchange(const QString& text, int timeoutMs)
{
    QString answer;
    QEventLoop loop;
    // The handler's context is the loop, which ends with this call, so an answer that comes late
    // never writes into a gone `answer`.
    QObject::connect(&m_socket, &QWebSocket::textMessageReceived, &loop,
                     [&](const QString& message) {
                         answer = message;
                         loop.quit();
                     });
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    m_socket.sendTextMessage(text);
    loop.exec();
    return answer;
}
