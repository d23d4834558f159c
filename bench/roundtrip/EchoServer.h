#pragma once

#include <QObject>
#include <QThread>
#include <QWebSocketServer>

// A loopback web-socket server on a thread of its own that sends every text back: the
// shortest round trip a page can have, as the anchor of the measured one.
class EchoServer : public QObject
{
    Q_OBJECT

public:
    EchoServer();
    ~EchoServer() override;

    // Listens on 127.0.0.1 and a free port; 0 when it cannot.
    quint16 start();

private:
    void onNewConnection();

    QThread m_thread;
    QWebSocketServer* m_pServer;
};
