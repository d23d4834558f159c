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
