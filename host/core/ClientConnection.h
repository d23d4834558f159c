#pragma once

#include <sys/socket.h>
#include <unistd.h>

// Ends a connection of the hand-made server: nothing more either way, then the descriptor.
inline void closeConnection(int socket)
{
    ::shutdown(socket, SHUT_RDWR);
    ::close(socket);
}
