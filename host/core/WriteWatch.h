#pragma once

#include <QObject>
#include <QTimer>

class QIODevice;

// Watches what waits to be written on a socket of a session: tells when the peer has taken
// nothing for kWriteStallMs while bytes wait, and when the backlog, having passed kPauseBytes,
// is back at or below it (SendLimits.h). A child of the socket, so it lives on its thread.
class WriteWatch : public QObject
{
    Q_OBJECT
public:
    explicit WriteWatch(QIODevice* socket);

    // More than kPauseBytes wait.
    bool isFull() const;
    // Call after every write.
    void written();
    // Call when the peer has sent something: a peer that answers is busy, not gone, and gets
    // kWriteStallMs again to take what waits.
    void heardFromPeer();
    void stop();

signals:
    void stalled();
    // More than kPauseBytes wait now, and did not before.
    void filled();
    void drained();

private:
    void onBytesWritten();

    QIODevice* m_pSocket;
    QTimer m_stall;
    bool m_bFull = false;
};
