#include "ListenThread.h"

#include <QCoreApplication>
#include <QLocalSocket>
#include <QThread>

#include "LinkWriter.h"
#include "plugin/base/LightWeightLog.h"

ListenThread::ListenThread(const QString& serverName, QObject* parent)
    : QObject(parent), m_pSocket(new QLocalSocket(this))
{
    m_pSocket->connectToServer(serverName, QIODevice::ReadWrite);
    if (!m_pSocket->waitForConnected(kConnectTimeoutMs)) {
        printPluginLog(
            QStringLiteral("can't connect to plugin server,serverName:%1").arg(serverName),
            "ListenThread::ListenThread", LOG_ERROR);
        return;
    }
    m_pWriter = new LinkWriter(m_pSocket->socketDescriptor(), this);
    connect(m_pSocket, &QLocalSocket::readyRead, this, &ListenThread::onReadyRead);
    connect(m_pSocket, &QLocalSocket::disconnected, this, &ListenThread::onLinkLost);
}

bool ListenThread::isConnected() const
{
    return m_pSocket->state() == QLocalSocket::ConnectedState;
}

void ListenThread::start()
{
    m_pThread = new QThread;
    m_pThread->setObjectName(QStringLiteral("local link"));
    moveToThread(m_pThread);
    m_pThread->start();
}

bool ListenThread::stopThread(int timeoutMs)
{
    if (!m_pThread)
        return true;
    m_pThread->quit();
    return m_pThread->wait(timeoutMs);
}

void ListenThread::onReadyRead()
{
    QList<QByteArray> payloads;
    const PipeFrameReader::Status status = m_reader.feed(m_pSocket->readAll(), payloads);
    for (const QByteArray& payload : payloads) {
        const QString msg = QString::fromUtf8(payload);
        emit recvMsgSig(msg);
        printPluginPageMessage(QString(), msg, "ListenThread::onReadyRead");
    }
    if (status != PipeFrameReader::Status::Ok) {
        // Past a broken header nothing tells where the next frame starts.
        printPluginLog(QStringLiteral("broken frame from the host, closing the link"),
                       "ListenThread::onReadyRead", LOG_ERROR);
        m_pSocket->abort();
        onLinkLost();
    }
}

void ListenThread::onSendMsg(const QString& msg)
{
    if (!m_pWriter)
        return;
    const QByteArray payload = msg.toUtf8();
    const QByteArray header = pipeFrameHeader(payload.size());
    if (header.isEmpty()) {
        printPluginLog(QStringLiteral("message of %1 bytes too long for the link, dropped")
                           .arg(payload.size()),
                       "ListenThread::onSendMsg", LOG_ERROR);
        return;
    }
    m_pWriter->write(header, payload);
}

void ListenThread::onLinkLost()
{
    if (m_bLost)
        return;
    m_bLost = true;
    m_pWriter->close();
    emit disconnectSig();
    QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit,
                              Qt::QueuedConnection);
}
