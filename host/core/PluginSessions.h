#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

class PluginLink;

// The plug-in links of the browser web-socket server's sessions, on that server's thread. A
// page's messages wait here, in order, until its plug-in has connected and its link is handed
// over; from then on they go straight to the plug-in.
class PluginSessions : public QObject
{
    Q_OBJECT
public:
    explicit PluginSessions(QObject* parent) : QObject(parent) {}

    void open(int nSessionID);
    void send(int nSessionID, const QByteArray& message);
    // More than kPauseBytes wait for the session's plug-in, connected or not.
    bool isFull(int nSessionID) const;
    // While paused, nothing more of the session's plug-in is read.
    void setReadingPaused(int nSessionID, bool paused);
    // Takes `link` over; closes it when the session has ended meanwhile.
    void attach(int nSessionID, PluginLink* link);
    // Closes the session's link, if any, and forgets what waits for it.
    void close(int nSessionID);

signals:
    void messageReceived(int nSessionID, const QByteArray& payload);
    // The session's link was lost, or too much waited for its plug-in; the session is closed.
    void lost(int nSessionID, const QString& reason);
    // The session's plug-in has taken what waited for it, or enough of it.
    void drained(int nSessionID);

private:
    struct Session {
        PluginLink* link = nullptr;
        QList<QByteArray> waiting;
        qint64 waitingBytes = 0;
        bool paused = false; // kept for a link that is not there yet
    };

    void lose(int nSessionID, const QString& reason);

    QHash<int, Session> m_sessions;
};
