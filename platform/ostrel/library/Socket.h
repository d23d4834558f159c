#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/ostrel/wire/OstrelWire.h"

// Blocking TCP helpers of the library (the library has no event loop of its own).
namespace Socket {
// A connected socket, or -1 when the peer cannot be reached within `timeoutMs`.
int connectTo(const std::string& host, int port, int timeoutMs);
// Sends everything; false when the peer is gone or has not taken it all within `timeoutMs`.
bool sendAll(int fd, const uint8_t* data, size_t size, int timeoutMs);
// Reads until one whole message has arrived; false on a closed or broken connection, a
// malformed message, after `timeoutMs` (0: no time limit), when a message that has begun
// neither ends nor brings 64 KiB more within `stallTimeoutMs`, or has not ended within
// `messageTimeoutMs` of its first bytes.
bool receiveMessage(int fd, OstrelWire::Reader& reader, OstrelWire::Message& message, int timeoutMs,
                    int stallTimeoutMs, int messageTimeoutMs);
// Wakes a thread blocked on the socket; the descriptor stays open.
void shutdown(int fd);
void close(int fd);
} // namespace Socket
