#pragma once

#include <QByteArray>
#include <QHostAddress>

// Which user owns the other end of a TCP connection from this computer, from the kernel's
// socket tables (/proc/net/tcp and /proc/net/tcp6): any program can write the header that names
// a page's origin, so a local client is trusted only when it runs as the same user as Sentamo.
namespace PeerOwner {

struct Endpoint {
    QHostAddress address;
    quint16 port = 0;
};

enum class Peer {
    OwnUser,       // a program of Sentamo's own user on this computer
    OtherUser,     // a program of another account on this computer, or of an unknown one
    OtherComputer, // reaches Sentamo only when it listens on every interface
};

// The uid of the socket at `peer` connected to `local`, or -1 when no table holds it (the
// connection is gone, or the peer is on another computer).
qint64 uidOf(const Endpoint& peer, const Endpoint& local);
// The same from one table's text, as /proc/net/tcp or /proc/net/tcp6 show it.
qint64 uidInTable(const QByteArray& table, const Endpoint& peer, const Endpoint& local);

// Where the other end of the connected socket `socket` is.
Peer classify(int socket);
Peer classify(const Endpoint& peer, const Endpoint& local);
// Both ends of the connected socket `socket`; false when it is not connected.
bool endpointsOf(int socket, Endpoint& peer, Endpoint& local);

} // namespace PeerOwner
