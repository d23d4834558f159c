#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <QByteArray>

// Ends a connection of the hand-made server: nothing more either way, then the descriptor.
inline void closeConnection(int socket)
{
    ::shutdown(socket, SHUT_RDWR);
    ::close(socket);
}

// Answers a connection that is refused as soon as it is accepted, and ends it, never waiting on
// the client: what it has sent already is read first, since closing on unread bytes would
// reset the connection and lose the answer.
inline void refuseAtOnce(int socket, const QByteArray& answer)
{
    char sink[4096];
    for (int i = 0; i < 16 && ::recv(socket, sink, sizeof sink, MSG_DONTWAIT) > 0; ++i) {
    }
    ::send(socket, answer.constData(), size_t(answer.size()), MSG_DONTWAIT | MSG_NOSIGNAL);
    closeConnection(socket);
}
