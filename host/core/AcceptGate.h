#pragma once

#include "PeerOwner.h"

// Both endpoints judge a connection by whose it is as soon as it is accepted, while the client
// still holds its socket (one that has closed it already vouches for nobody) and before a byte
// of it is read: another account's is answered 403 and closed at once, so it holds no reading
// slot, no thread and none of the owner's time.
namespace AcceptGate {

// Where the client of the freshly accepted `socket` is. Another account's connection has been
// answered and closed by the time this returns: the caller forgets the descriptor.
PeerOwner::Peer screen(int socket);
// The same, with the peer's address as accept gave it.
PeerOwner::Peer screen(int socket, const sockaddr_storage& peerAddress);

} // namespace AcceptGate
