#include "ListenThread.h"

#include <fcntl.h>
#include <sys/epoll.h>

#include <QCoreApplication>
#include <QLocalSocket>
#include <QSocketNotifier>
#include <QThread>

#include "LinkReader.h"
#include "LinkWriter.h"
#include "common/PipeFrame.h"
#include "plugin/base/LightWeightLog.h"

ListenThread::ListenThread(const QString& serverName, QObject* parent) : QObject(parent)
{
    QLocalSocket socket;
    socket.connectToServer(serverName, QIODevice::ReadWrite);
    if (!socket.waitForConnected(kConnectTimeoutMs)) {
        printPluginLog(
            QStringLiteral("can't connect to plugin server,serverName:%1").arg(serverName),
            "ListenThread::ListenThread", LOG_ERROR);
        return;
    }
    // The link is read and written with plain calls from the threads that use it; the socket
    // object only connects, and closing its descriptor leaves this one open.
    m_fd = ::fcntl(int(socket.socketDescriptor()), F_DUPFD_CLOEXEC, 0);
    if (m_fd >= 0)
        ::fcntl(m_fd, F_SETFL, ::fcntl(m_fd, F_GETFL) | O_NONBLOCK);
    socket.abort();
}

void ListenThread::start(QThread* readingThread)
{
    m_pWriter = new LinkWriter(m_fd, this);

    // Ready only once the link has closed or failed: data alone never wakes the link's thread.
    const int endWatch = ::epoll_create1(EPOLL_CLOEXEC);
    epoll_event watched{};
    watched.events = EPOLLRDHUP; // hang-ups and errors are reported always
    ::epoll_ctl(endWatch, EPOLL_CTL_ADD, m_fd, &watched);
    m_pEndWatch = new QSocketNotifier(endWatch, QSocketNotifier::Read, this);
    connect(m_pEndWatch, &QSocketNotifier::activated, this, &ListenThread::onLinkLost);

    m_pReader = new LinkReader(m_fd);
    // Passed on where it is emitted: the handlers on the reading thread get it directly.
    connect(m_pReader, &LinkReader::messageReceived, this, &ListenThread::recvMsgSig,
            Qt::DirectConnection);
    emit readerStarting(m_pReader);
    m_pReader->moveToThread(readingThread);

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
    m_pEndWatch->setEnabled(false);
    m_pWriter->close();
    emit pageGoneSig();
    QMetaObject::invokeMethod(m_pReader, &LinkReader::drain, Qt::BlockingQueuedConnection);
    emit disconnectSig();
    QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit,
                              Qt::QueuedConnection);
}
