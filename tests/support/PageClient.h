#pragma once

#include <QObject>
#include <QQueue>
#include <QString>
#include <QWebSocket>

#include "ChildProcess.h"

// The web page's side of a web-socket session, for tests.
class PageClient : public QObject
{
    Q_OBJECT
public:
    explicit PageClient(const QString& origin = QString());

    bool open(quint16 port, int timeoutMs = kTestWaitMs);
    void send(const QByteArray& text);
    // The next text message, waiting for it when none has come yet; a null text on time-out.
    QString next(int timeoutMs = kTestWaitMs);
    bool waitForClose(int timeoutMs = kTestWaitMs);
    void close();

    QWebSocket& socket() { return m_socket; }
    int pending() const { return m_received.size(); }

private:
    QWebSocket m_socket;
    QQueue<QString> m_received;
    bool m_bClosed = false;
};
