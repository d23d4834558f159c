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
    // What a wait reads ahead at most for the requests that wait their turn.
    static constexpr int kMaxKeptDuringWait = 256;

    // Reads the connected socket `descriptor`, which stays the caller's. Move the reader to the
    // thread that handles the messages before that thread's loop runs.
    explicit LinkReader(int descriptor, QObject* parent = nullptr);

    // For a thread that waits inside a handler: the socket to watch, whether reading it now
    // could bring anything, and whether messages already read have not been offered to a wait.
    int descriptor() const { return m_fd; }
    bool canReadDuringWait() const { return !m_bStopped; }
    bool hasUnoffered() const { return m_nOffered < m_pending.size(); }
    // Reads once what has come and offers each message not offered yet to `answerNow`, which
    // returns whether it took it. Up to kMaxKeptDuringWait of the others wait their turn behind
    // what came before them and are handed on once the thread is back in its loop; past that
    // the rest go to `refuse` at once, so that the host's messages never stay unread.
    void readDuringWait(const std::function<bool(const QByteArray&)>& answerNow,
                        const std::function<void(const QByteArray&)>& refuse);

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
    int m_nOffered = 0;          // the first of m_pending that a wait has offered and kept
    bool m_bHandingOn = false;
    bool m_bStopped = false;
};
