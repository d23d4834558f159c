/*
 * Both screen overloads ask PeerOwner to classify the accepted socket and pass the verdict through
 * refuseOtherUser, which answers an OtherUser peer with 403 and returns the verdict unchanged.
 */
#include "AcceptGate.h"

#include "CSocketManage.h"
#include "ClientConnection.h"

namespace AcceptGate {

namespace {

PeerOwner::Peer refuseOtherUser(int socket, PeerOwner::Peer peer)
{
    if (peer == PeerOwner::Peer::OtherUser)
        refuseAtOnce(socket, CSocketManage::textReply(QByteArray(), 403));
    return peer;
}

} // namespace

PeerOwner::Peer screen(int socket)
{
    return refuseOtherUser(socket, PeerOwner::classify(socket));
}

PeerOwner::Peer screen(int socket, const sockaddr_storage& peerAddress)
{
    return refuseOtherUser(socket, PeerOwner::classify(socket, peerAddress));
}

} // namespace AcceptGate
