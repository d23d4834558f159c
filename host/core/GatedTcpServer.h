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
    // Connections screened before the thread goes back to its sessions. Qt accepts for as long
    // as connections wait, and refused ones never count as pending: a flood of another
    // account's connections would keep the thread in its accept loop while the flood lasts.
    static constexpr int kBatch = 16;

    // Stops Qt's accept loop once the current connection is handed over, and lets it go on
    // once the thread has served what waited meanwhile.
    void pauseAfterBatch();

    Admitted m_admitted;
    int m_nScreened = 0; // in the current batch
};
