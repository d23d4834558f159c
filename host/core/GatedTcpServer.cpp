#include "GatedTcpServer.h"

#include <sys/socket.h>
#include <unistd.h>

#include <QTcpSocket>

#include "AcceptGate.h"

GatedTcpServer::GatedTcpServer(Admitted admitted, QObject* parent)
    : QTcpServer(parent), m_admitted(std::move(admitted))
{
}

bool GatedTcpServer::open(const QHostAddress& address, quint16 port)
{
    if (!listen(address, port))
        return false;
    // Listening again on a listening socket only changes the depth of its queue.
    ::listen(int(socketDescriptor()), SOMAXCONN);
    return true;
}

void GatedTcpServer::incomingConnection(qintptr descriptor)
{
    if (++m_nScreened == kBatch)
        pauseAfterBatch();
    const PeerOwner::Peer peer = AcceptGate::screen(int(descriptor));
    if (peer == PeerOwner::Peer::OtherUser)
        return; // answered and closed already
    auto* socket = new QTcpSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        ::close(int(descriptor));
        return;
    }
    m_admitted(socket, peer);
}

void GatedTcpServer::pauseAfterBatch()
{
    // With no room left for pending connections, Qt's loop stops listening and returns; this
    // server never keeps any pending.
    const int maxPending = maxPendingConnections();
    setMaxPendingConnections(0);
    QMetaObject::invokeMethod(
        this,
        [this, maxPending] {
            m_nScreened = 0;
            setMaxPendingConnections(maxPending);
            resumeAccepting();
        },
        Qt::QueuedConnection);
}
