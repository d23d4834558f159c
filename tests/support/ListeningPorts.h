#pragma once

#include <QSet>
#include <QtGlobal>

// True when a TCP socket listens on `port` (any address), read from /proc/net/tcp and tcp6.
// Tests wait on this rather than probing with connects: a connect to a port nobody listens on
// can pick that very port as its own source port and connect to itself, which then keeps the
// program under test from listening there.
bool isListening(quint16 port);

// Local ports of every TCP socket of this network namespace, in any state.
QSet<int> localTcpPortsInUse();
