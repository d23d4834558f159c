#pragma once

#include <QByteArray>
#include <QHostAddress>

// Which user owns the other end of a loopback TCP connection, from the kernel's socket tables
// (/proc/net/tcp and /proc/net/tcp6): a program that sends no Origin is trusted only when it
// runs as the same user as Sentamo.
namespace PeerOwner {

struct Endpoint {
    QHostAddress address;
    quint16 port = 0;
};

// The uid of the socket at `peer` connected to `local`, or -1 when no table holds it (the
// connection is gone, or the peer is on another computer).
qint64 uidOf(const Endpoint& peer, const Endpoint& local);
// The same from one table's text, as /proc/net/tcp or /proc/net/tcp6 show it.
qint64 uidInTable(const QByteArray& table, const Endpoint& peer, const Endpoint& local);

// True when the peer of the connected socket `socket` runs as this process's user.
bool isOwnUser(int socket);
bool isOwnUser(const Endpoint& peer, const Endpoint& local);

} // namespace PeerOwner
