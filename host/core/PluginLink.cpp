#include "PluginLink.h"

#include <QLocalSocket>
#include <QtDebug>

#include "SendLimits.h"

PluginLink::PluginLink(QLocalSocket* socket) : m_pSocket(socket)
{
    socket->setParent(this);
    connect(socket, &QLocalSocket::readyRead, this, &PluginLink::readPending);
    connect(socket, &QLocalSocket::disconnected, this,
            [this] { loseWith(QStringLiteral("plug-in has ended")); });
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
}

void PluginLink::readPending()
{
    if (m_bLost || m_pSocket->bytesAvailable() <= 0)
        return;
    QList<QByteArray> payloads;
    const PipeFrameReader::Status status = m_reader.feed(m_pSocket->readAll(), payloads);
    for (const QByteArray& payload : payloads) {
        emit messageReceived(payload);
        if (m_bLost)
            return; // a receiver closed the link
    }
    if (status != PipeFrameReader::Status::Ok)
        loseWith(QStringLiteral("plug-in sent a malformed frame"));
}

void PluginLink::close()
{
    m_bLost = true;
    m_pSocket->disconnect(this);
    m_pSocket->close();
}

void PluginLink::loseWith(const QString& reason)
{
    if (m_bLost)
        return;
    m_bLost = true;
    emit lost(reason);
}
