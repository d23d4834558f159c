#pragma once

#include <QByteArray>
#include <QMutex>
#include <QObject>

class QSocketNotifier;

// Writes the link's frames to its socket from whichever thread sends them, so that an answer
// leaves at once instead of waiting for the link thread's next turn. What the socket does not
// take at once waits, in order, and the link's thread writes it as the socket drains.
class LinkWriter : public QObject
{
    Q_OBJECT

public:
    // Keeps a descriptor of its own for the connected socket `descriptor`; closed by close().
    explicit LinkWriter(qintptr descriptor, QObject* parent = nullptr);
    ~LinkWriter() override;

    // Callable from every thread: a frame's header and payload go out whole, frames in the
    // order of the calls. A frame sent after close() or to a peer that has gone is dropped.
    void write(const QByteArray& header, const QByteArray& payload);
    // On the link's thread, once the link is lost.
    void close();

private:
    // Sends what the socket takes now of `first` then `second`: the bytes sent, or -1 when the
    // peer has gone. Called with the lock held.
    qint64 sendNow(const QByteArray& first, const QByteArray& second);
    // On the link's thread: goes on with what waits, and watches the socket while some does.
    void writeWaiting();

    QMutex m_mutex;
    int m_fd = -1;
    QByteArray m_waiting; // bytes the socket has not taken yet
    QSocketNotifier* m_pWritable;
};
