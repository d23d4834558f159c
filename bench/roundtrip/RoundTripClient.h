#pragma once

#include <QString>
#include <QUrl>
#include <QWebSocket>

// A page's web-socket that sends one text and waits for the next text, without polling, so
// that the wait adds nothing to the measured time.
class RoundTripClient
{
public:
    RoundTripClient();

    bool open(const QUrl& url, int timeoutMs = 10000);
    // The answer to `text`; a null text when none came within `timeoutMs`.
    QString exchange(const QString& text, int timeoutMs = 5000);

private:
    QWebSocket m_socket;
};
