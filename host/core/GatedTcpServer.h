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

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    Admitted m_admitted;
};
