#pragma once

#include <functional>

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include "common/PipeFrame.h"

class QSocketNotifier;

// Reads the link's frames on the thread that handles them, so that a request reaches its
// handler without waking another thread first. One read per turn of the thread's event loop,
// so that its other work keeps its turn while the host sends much.
class LinkReader : public QObject
{
    Q_OBJECT

public:
    // Reads the connected socket `descriptor`, which stays the caller's. Move the reader to the
    // thread that handles the messages before that thread's loop runs.
    explicit LinkReader(int descriptor, QObject* parent = nullptr);

    // For a thread that waits inside a handler: the socket to watch, and whether reading it
    // now could bring anything.
    int descriptor() const { return m_fd; }
    bool canReadDuringWait() const;
    // Reads what has come and hands each message that `answerNow` takes to it at once (it
    // returns whether it took it); the others wait their turn behind what came before them,
    // and are handed on once the thread is back in its loop.
    void readDuringWait(const std::function<bool(const QByteArray&)>& answerNow);

public slots:
    // Reads and hands on everything the socket still holds; for a link that has closed.
    void drain();

signals:
    // In the order received, on the reader's thread. At the end of the stream, or after a
    // broken frame, reading stops and the socket is shut down both ways: whoever watches the
    // link sees it close.
    void messageReceived(const QString& msg);

private:
    void onReadable();
    // Reads once: false when nothing more can come now (none waiting, the end, a broken frame).
    bool readOnce();
    void handOn();
    void stop();

    int m_fd;
    QSocketNotifier* m_pReadable;
    PipeFrameReader m_frames;
    QByteArray m_buffer;
    QList<QByteArray> m_pending; // read, not yet handed on
    bool m_bHandingOn = false;
    bool m_bStopped = false;
};
