#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include "common/PipeFrame.h"

class QLocalSocket;
class WriteWatch;

// One session's connected plug-in: PipeFrames both ways over its local socket. Lives on the
// thread of the server whose session it carries, so a message crosses no other thread.
class PluginLink : public QObject
{
    Q_OBJECT
public:
    // Takes `socket` over; it must live on the calling thread.
    explicit PluginLink(QLocalSocket* socket);

    // Frames `message` and writes it at once. A plug-in that lets kMaxQueuedBytes wait unread,
    // or neither takes nor sends anything for kWriteStallMs while some wait, is lost.
    void send(const QByteArray& message);
    // More than kPauseBytes wait for the plug-in.
    bool isFull() const;
    // Delivers what arrived before anyone listened; call once the signals are connected.
    void readPending();
    // While paused, nothing more of the plug-in is read: its frames wait in its own buffers.
    void setReadingPaused(bool paused);
    // Closes the socket; the plug-in notices and ends by itself. Nothing is emitted any more.
    void close();

signals:
    void messageReceived(const QByteArray& payload);
    // The plug-in ended, broke the framing or stopped reading; emitted once.
    void lost(const QString& reason);
    // More than kPauseBytes wait for the plug-in now.
    void filled();
    // The plug-in has taken enough that kPauseBytes or less wait for it again.
    void drained();

private:
    void loseWith(const QString& reason);

    QLocalSocket* m_pSocket;
    PipeFrameReader m_reader;
    WriteWatch* m_pWatch;
    bool m_bLost = false;
    bool m_bPaused = false;
};
