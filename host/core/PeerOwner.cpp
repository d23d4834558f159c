#include "PeerOwner.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include <QFile>
#include <QList>
#include <QNetworkInterface>

namespace PeerOwner {

namespace {

// The kernel prints each 32-bit word of an address as a number in the machine's own byte
// order, so the word's bytes in memory are the address's bytes on the wire.
bool parseAddress(const QByteArray& hex, QHostAddress& address)
{
    if (hex.size() != 8 && hex.size() != 32)
        return false;
    quint8 bytes[16];
    for (int word = 0; word < hex.size() / 8; ++word) {
        bool ok = false;
        const quint32 value = hex.mid(word * 8, 8).toUInt(&ok, 16);
        if (!ok)
            return false;
        std::memcpy(bytes + word * 4, &value, 4);
    }
    if (hex.size() == 8) {
        quint32 ipv4 = 0;
        for (int i = 0; i < 4; ++i)
            ipv4 = (ipv4 << 8) | bytes[i];
        address.setAddress(ipv4);
    } else {
        address.setAddress(bytes);
    }
    return true;
}

// "ADDRESS:PORT" with both in hexadecimal.
bool parseEndpoint(const QByteArray& text, Endpoint& endpoint)
{
    const int colon = text.indexOf(':');
    bool ok = false;
    endpoint.port = quint16(text.mid(colon + 1).toUInt(&ok, 16));
    return colon > 0 && ok && parseAddress(text.left(colon), endpoint.address);
}

bool sameEndpoint(const Endpoint& a, const Endpoint& b)
{
    // An IPv6 socket that talks IPv4 shows its addresses as ::ffff:a.b.c.d.
    return a.port == b.port && a.address.isEqual(b.address, QHostAddress::TolerantConversion);
}

Endpoint endpointOf(const sockaddr_storage& storage)
{
    Endpoint endpoint;
    endpoint.address.setAddress(reinterpret_cast<const sockaddr*>(&storage));
    if (storage.ss_family == AF_INET)
        endpoint.port = ntohs(reinterpret_cast<const sockaddr_in*>(&storage)->sin_port);
    else if (storage.ss_family == AF_INET6)
        endpoint.port = ntohs(reinterpret_cast<const sockaddr_in6*>(&storage)->sin6_port);
    return endpoint;
}

bool isAddressOfThisComputer(const QHostAddress& address)
{
    bool isIpv4 = false;
    const quint32 ipv4 = address.toIPv4Address(&isIpv4);
    const QHostAddress plain = isIpv4 ? QHostAddress(ipv4) : address;
    if (plain.isLoopback())
        return true;
    const QList<QHostAddress> own = QNetworkInterface::allAddresses();
    return std::any_of(own.begin(), own.end(), [&plain](const QHostAddress& candidate) {
        return candidate.isEqual(plain, QHostAddress::TolerantConversion);
    });
}

} // namespace

qint64 uidInTable(const QByteArray& table, const Endpoint& peer, const Endpoint& local)
{
    // "sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid ..."
    const QList<QByteArray> lines = table.split('\n');
    for (int i = 1; i < lines.size(); ++i) {
        const QList<QByteArray> fields = lines.at(i).simplified().split(' ');
        if (fields.size() < 8)
            continue;
        Endpoint rowLocal;
        Endpoint rowRemote;
        if (!parseEndpoint(fields.at(1), rowLocal) || !parseEndpoint(fields.at(2), rowRemote))
            continue;
        if (!sameEndpoint(rowLocal, peer) || !sameEndpoint(rowRemote, local))
            continue;
        bool ok = false;
        const qint64 uid = fields.at(7).toLongLong(&ok);
        if (ok)
            return uid;
    }
    return -1;
}

qint64 uidOf(const Endpoint& peer, const Endpoint& local)
{
    for (const char* path : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        QFile table(QString::fromLatin1(path));
        if (!table.open(QIODevice::ReadOnly))
            continue;
        const qint64 uid = uidInTable(table.readAll(), peer, local);
        if (uid >= 0)
            return uid;
    }
    return -1;
}

Peer classify(const Endpoint& peer, const Endpoint& local)
{
    const qint64 uid = uidOf(peer, local);
    if (uid >= 0)
        return uid == qint64(::geteuid()) ? Peer::OwnUser : Peer::OtherUser;
    // Gone from the tables already, yet from an address of this computer: nobody vouches for it.
    return isAddressOfThisComputer(peer.address) ? Peer::OtherUser : Peer::OtherComputer;
}

Peer classify(int socket)
{
    Endpoint peer;
    Endpoint local;
    return endpointsOf(socket, peer, local) ? classify(peer, local) : Peer::OtherUser;
}

bool endpointsOf(int socket, Endpoint& peer, Endpoint& local)
{
    sockaddr_storage peerAddress{};
    sockaddr_storage localAddress{};
    socklen_t peerSize = sizeof peerAddress;
    socklen_t localSize = sizeof localAddress;
    if (::getpeername(socket, reinterpret_cast<sockaddr*>(&peerAddress), &peerSize) != 0 ||
        ::getsockname(socket, reinterpret_cast<sockaddr*>(&localAddress), &localSize) != 0)
        return false;
    peer = endpointOf(peerAddress);
    local = endpointOf(localAddress);
    return true;
}

} // namespace PeerOwner
