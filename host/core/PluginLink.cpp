#include "PluginLink.h"

#include <QLocalSocket>
#include <QtDebug>

#include "SendLimits.h"
#include "WriteWatch.h"

PluginLink::PluginLink(QLocalSocket* socket) : m_pSocket(socket)
{
    socket->setParent(this);
    socket->setReadBufferSize(kReadChunkBytes);
    connect(socket, &QLocalSocket::readyRead, this, &PluginLink::readPending);
    connect(socket, &QLocalSocket::disconnected, this,
            [this] { loseWith(QStringLiteral("plug-in has ended")); });
    m_pWatch = new WriteWatch(socket);
    // A plug-in busy with a long request still answers what it can; only one that neither
    // reads nor answers is lost.
    connect(socket, &QLocalSocket::readyRead, m_pWatch, &WriteWatch::heardFromPeer);
    connect(m_pWatch, &WriteWatch::stalled, this,
            [this] { loseWith(QStringLiteral("plug-in does not take its messages")); });
    connect(m_pWatch, &WriteWatch::filled, this, &PluginLink::filled);
    connect(m_pWatch, &WriteWatch::drained, this, &PluginLink::drained);
}

void PluginLink::send(const QByteArray& message)
{
    if (m_bLost)
        return;
    const QByteArray frame = encodePipeFrame(message);
    if (frame.isEmpty()) {
        qWarning() << "a message is too long for the plug-in link";
        return;
    }
    if (m_pSocket->bytesToWrite() + frame.size() > kMaxQueuedBytes) {
        loseWith(QStringLiteral("plug-in does not take its messages"));
        return;
    }
    m_pSocket->write(frame);
    // Out now, not on the event loop's next turn: every request waits for it.
    m_pSocket->flush();
    m_pWatch->written();
}

bool PluginLink::isFull() const
{
    return m_pWatch->isFull();
}

void PluginLink::readPending()
{
    if (m_bLost || m_bPaused || m_pSocket->bytesAvailable() <= 0)
        return;
    QList<QByteArray> payloads;
    const PipeFrameReader::Status status =
        m_reader.feed(m_pSocket->read(kReadChunkBytes), payloads);
    for (const QByteArray& payload : payloads) {
        emit messageReceived(payload);
        if (m_bLost)
            return; // a receiver closed the link
    }
    if (status != PipeFrameReader::Status::Ok) {
        loseWith(QStringLiteral("plug-in sent a malformed frame"));
        return;
    }
    // The rest, if any, on the loop's next turn, after the other sessions.
    if (!m_bPaused && m_pSocket->bytesAvailable() > 0)
        QMetaObject::invokeMethod(this, &PluginLink::readPending, Qt::QueuedConnection);
}

void PluginLink::setReadingPaused(bool paused)
{
    if (paused == m_bPaused)
        return;
    m_bPaused = paused;
    if (!paused)
        QMetaObject::invokeMethod(this, &PluginLink::readPending, Qt::QueuedConnection);
}

void PluginLink::close()
{
    m_bLost = true;
    m_pWatch->stop();
    m_pSocket->disconnect(this);
    m_pSocket->close();
}

void PluginLink::loseWith(const QString& reason)
{
    if (m_bLost)
        return;
    m_bLost = true;
    m_pWatch->stop();
    emit lost(reason);
}
