#pragma once

#include <functional>

#include <QTcpServer>

#include "PeerOwner.h"

class QTcpSocket;

// The browser endpoint's listener: every connection is screened as it is accepted
// (AcceptGate), and only those let in become sockets, handed over with where their client is.
class GatedTcpServer : public QTcpServer
{
public:
    using Admitted = std::function<void(QTcpSocket*, PeerOwner::Peer)>;

    GatedTcpServer(Admitted admitted, QObject* parent);

    // Listens with a queue as deep as the system allows (Qt's own is 50 deep): a burst of
    // connections that will be refused, come while the server's thread is held up a moment,
    // must not crowd out the owner's.
    bool open(const QHostAddress& address, quint16 port);

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    Admitted m_admitted;
};
