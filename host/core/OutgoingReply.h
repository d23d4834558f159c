#pragma once

// A reply that goes out as fast as its connection takes it, in pieces, without ever waiting on
// the peer: the hand-made server's accept loop sends such replies itself, among its other
// connections.
class OutgoingReply
{
public:
    enum class Progress {
        Sent,    // every byte is out
        Pending, // the socket is full: push again once it is writable
        Failed,  // the peer is gone, or the reply cannot be completed
    };

    virtual ~OutgoingReply() = default;
    // Sends what the non-blocking `socket` takes now.
    virtual Progress push(int socket) = 0;
};
