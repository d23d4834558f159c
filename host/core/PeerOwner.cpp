#include "PeerOwner.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include <QList>
#include <QNetworkInterface>

namespace PeerOwner {

namespace {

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

// An address as sock_diag writes it: IPv4 in the first word, IPv6 in all four, network order.
void putAddress(const QHostAddress& address, bool ipv4, __be32 words[4])
{
    std::memset(words, 0, 4 * sizeof(__be32));
    if (ipv4) {
        words[0] = htonl(address.toIPv4Address());
    } else {
        const Q_IPV6ADDR bytes = address.toIPv6Address();
        std::memcpy(words, bytes.c, 16);
    }
}

// An address as sock_diag writes it, in IPv6's form: an IPv6 socket that talks IPv4 shows its
// addresses as ::ffff:a.b.c.d.
std::array<quint8, 16> asIpv6(const __be32 words[4], int family)
{
    std::array<quint8, 16> bytes{};
    if (family == AF_INET) {
        bytes[10] = bytes[11] = 0xff;
        std::memcpy(bytes.data() + 12, words, 4);
    } else {
        std::memcpy(bytes.data(), words, 16);
    }
    return bytes;
}

// A sock_diag socket kept for the thread's queries: opening and closing one for every
// connection cost more than the query itself.
class DiagSocket
{
public:
    DiagSocket() = default;
    DiagSocket(const DiagSocket&) = delete;
    DiagSocket& operator=(const DiagSocket&) = delete;
    ~DiagSocket() { reset(); }

    // Sends `request` and returns the length of its answer in `answer`, or -1. The kernel has
    // answered by the time the request is sent; an answer of an earlier request, left unread,
    // is told apart by its sequence number and passed over.
    ssize_t ask(nlmsghdr& request, char* answer, size_t size)
    {
        if (m_fd < 0)
            m_fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
        if (m_fd < 0)
            return -1;
        request.nlmsg_seq = ++m_sequence;
        sockaddr_nl kernel{};
        kernel.nl_family = AF_NETLINK;
        if (::sendto(m_fd, &request, request.nlmsg_len, MSG_NOSIGNAL,
                     reinterpret_cast<const sockaddr*>(&kernel),
                     sizeof kernel) != ssize_t(request.nlmsg_len)) {
            reset();
            return -1;
        }
        for (;;) {
            const ssize_t received = ::recv(m_fd, answer, size, MSG_DONTWAIT);
            if (received < 0 && errno == EINTR)
                continue;
            if (received < 0) {
                // Nothing to read is no fault of the socket; anything else (answers lost to a
                // full buffer) is mended by starting afresh.
                if (errno != EAGAIN && errno != EWOULDBLOCK)
                    reset();
                return -1;
            }
            const auto* header = reinterpret_cast<const nlmsghdr*>(answer);
            if (NLMSG_OK(header, size_t(received)) && header->nlmsg_seq == m_sequence)
                return received;
        }
    }

private:
    void reset()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

    int m_fd = -1;
    quint32 m_sequence = 0;
};

thread_local DiagSocket diagSocket;

} // namespace

qint64 ownerOf(const SocketRow& row)
{
    return row.inode != 0 ? row.uid : -1;
}

Peer judge(const SocketRow* row, const QHostAddress& peerAddress, qint64 ownUid)
{
    if (row) {
        const qint64 uid = ownerOf(*row);
        return uid >= 0 && uid == ownUid ? Peer::OwnUser : Peer::OtherUser;
    }
    // Gone already, yet from an address of this computer: nobody vouches for it.
    return isAddressOfThisComputer(peerAddress) ? Peer::OtherUser : Peer::OtherComputer;
}

bool rowOf(const Endpoint& peer, const Endpoint& local, SocketRow& row)
{
    bool peerIsIpv4 = false;
    bool localIsIpv4 = false;
    peer.address.toIPv4Address(&peerIsIpv4);
    local.address.toIPv4Address(&localIsIpv4);
    const bool ipv4 = peerIsIpv4 && localIsIpv4;

    struct {
        nlmsghdr header;
        inet_diag_req_v2 body;
    } request{};
    request.header.nlmsg_len = sizeof request;
    request.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    request.header.nlmsg_flags = NLM_F_REQUEST;
    request.body.sdiag_family = ipv4 ? AF_INET : AF_INET6;
    request.body.sdiag_protocol = IPPROTO_TCP;
    request.body.idiag_states = ~0u;
    // The peer's own end: its address is the source, ours the destination.
    request.body.id.idiag_sport = htons(peer.port);
    request.body.id.idiag_dport = htons(local.port);
    putAddress(peer.address, ipv4, request.body.id.idiag_src);
    putAddress(local.address, ipv4, request.body.id.idiag_dst);
    request.body.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    request.body.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

    alignas(nlmsghdr) char answer[8192];
    const ssize_t received = diagSocket.ask(request.header, answer, sizeof answer);

    const auto* header = reinterpret_cast<const nlmsghdr*>(answer);
    // An error message (ENOENT) when no socket has these two ends.
    if (received < 0 || header->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
        header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
        return false;
    const auto* message = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
    // The peer's connection itself, not a listener that happens to have the peer's port.
    const inet_diag_sockid& asked = request.body.id;
    const inet_diag_sockid& found = message->id;
    const int family = request.body.sdiag_family;
    if (found.idiag_sport != asked.idiag_sport || found.idiag_dport != asked.idiag_dport ||
        asIpv6(found.idiag_src, message->idiag_family) != asIpv6(asked.idiag_src, family) ||
        asIpv6(found.idiag_dst, message->idiag_family) != asIpv6(asked.idiag_dst, family))
        return false;
    row.state = message->idiag_state;
    row.uid = message->idiag_uid;
    row.inode = message->idiag_inode;
    return true;
}

Peer classify(const Endpoint& peer, const Endpoint& local)
{
    // Sentamo never changes its user while it runs.
    static const qint64 ownUid = qint64(::geteuid());
    SocketRow row;
    const bool found = rowOf(peer, local, row);
    return judge(found ? &row : nullptr, peer.address, ownUid);
}

Peer classify(int socket)
{
    sockaddr_storage peerAddress{};
    socklen_t size = sizeof peerAddress;
    if (::getpeername(socket, reinterpret_cast<sockaddr*>(&peerAddress), &size) != 0)
        return Peer::OtherUser;
    return classify(socket, peerAddress);
}

Peer classify(int socket, const sockaddr_storage& peerAddress)
{
    sockaddr_storage localAddress{};
    socklen_t size = sizeof localAddress;
    if (::getsockname(socket, reinterpret_cast<sockaddr*>(&localAddress), &size) != 0)
        return Peer::OtherUser;
    return classify(endpointOf(peerAddress), endpointOf(localAddress));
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
