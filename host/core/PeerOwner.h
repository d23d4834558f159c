#pragma once

#include <sys/socket.h>

#include <QHostAddress>

// Which user owns the other end of a TCP connection from this computer, asked of the kernel
// (sock_diag, one socket at a time): any program can write the header that names a page's
// origin, so a local client is trusted only when it runs as the same user as Sentamo.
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

// What the kernel holds for one end of a connection.
struct SocketRow {
    int state = 0; // TCP_ESTABLISHED, TCP_FIN_WAIT2, TCP_TIME_WAIT, ...
    qint64 uid = -1;
    quint64 inode = 0; // 0 once no process holds the socket any more
};

// The uid `row` vouches for, or -1. Only a socket that a process still holds names its owner:
// one its program has closed (an orphan waiting out FIN_WAIT2, or TIME_WAIT) is listed as
// uid 0, whoever held it.
qint64 ownerOf(const SocketRow& row);
// Where the peer of a connection is, from the kernel's row for its end (none when `row` is
// null) and the uid Sentamo runs as.
Peer judge(const SocketRow* row, const QHostAddress& peerAddress, qint64 ownUid);

// The kernel's row for the socket at `peer` connected to `local`; false when there is none
// (the connection is gone, or the peer is on another computer).
bool rowOf(const Endpoint& peer, const Endpoint& local, SocketRow& row);

// Where the other end of the connected socket `socket` is.
Peer classify(int socket);
// The same, with the peer's address as accept gave it.
Peer classify(int socket, const sockaddr_storage& peerAddress);
Peer classify(const Endpoint& peer, const Endpoint& local);
// Both ends of the connected socket `socket`; false when it is not connected.
bool endpointsOf(int socket, Endpoint& peer, Endpoint& local);

} // namespace PeerOwner
