#include "GatedTcpServer.h"

#include <unistd.h>

#include <QTcpSocket>

#include "AcceptGate.h"

GatedTcpServer::GatedTcpServer(Admitted admitted, QObject* parent)
    : QTcpServer(parent), m_admitted(std::move(admitted))
{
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
