#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QTcpSocket>

#include "tests/support/ChildProcess.h"

// The peer's side of an FTP control connection, one reply line per command.
class FtpControl
{
public:
    bool open(quint16 port, int timeoutMs = kTestWaitMs,
              const QHostAddress& server = QHostAddress::LocalHost);
    // The next reply line without its line end; an empty array when none came in time or the
    // server closed the connection.
    QByteArray reply(int timeoutMs = kTestWaitMs);
    QByteArray command(const QByteArray& line);
    bool logIn(const QByteArray& user, const QByteArray& password);
    // Sends PASV and returns the data port it announces, or 0.
    int passive();
    // The address the last PASV reply announced.
    QHostAddress passiveAddress() const { return m_passiveAddress; }
    bool waitForClose(int timeoutMs = kTestWaitMs);
    QTcpSocket& socket() { return m_socket; }

    // A free TCP port on the loopback address, for a server under test.
    static quint16 freePort();

private:
    QTcpSocket m_socket;
    QHostAddress m_passiveAddress;
};

// A data connection of a test, from `source` (another loopback address to look like a
// stranger).
bool connectData(QTcpSocket& socket, int port, const QHostAddress& source = QHostAddress());
