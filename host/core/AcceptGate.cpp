#include "AcceptGate.h"

#include "CSocketManage.h"
#include "ClientConnection.h"

namespace AcceptGate {

PeerOwner::Peer screen(int socket)
{
    const PeerOwner::Peer peer = PeerOwner::classify(socket);
    if (peer == PeerOwner::Peer::OtherUser)
        refuseAtOnce(socket, CSocketManage::textReply(QByteArray(), 403));
    return peer;
}

} // namespace AcceptGate
