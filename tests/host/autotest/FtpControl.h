#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QTcpSocket>

#include "tests/support/ChildProcess.h"

// The peer's side of an FTP control connection, one reply line per command.
class FtpControl
{
public:
    // From `source` when one is given (another loopback address, to be another peer).
    bool open(quint16 port, int timeoutMs = kTestWaitMs,
              const QHostAddress& server = QHostAddress::LocalHost,
              const QHostAddress& source = QHostAddress());
    // The next reply line without its line end; an empty array when none came in time or the
    // server closed the connection.
    QByteArray reply(int timeoutMs = kTestWaitMs);
    QByteArray command(const QByteArray& line, int timeoutMs = kTestWaitMs);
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

// A peer that sends commands and never reads a reply: its receive buffer is kept small, so
// the server soon has to wait to write.
class UnreadingPeer
{
public:
    UnreadingPeer() = default;
    ~UnreadingPeer();
    UnreadingPeer(const UnreadingPeer&) = delete;
    UnreadingPeer& operator=(const UnreadingPeer&) = delete;

    bool open(quint16 port, const QHostAddress& source);
    // Sends `lines` first, then one-letter commands until the server takes no more (it waits
    // to write its replies, or has closed the connection); false when that did not happen in
    // time.
    bool sendUntilStalled(const QByteArray& lines);
    // Whether the server has closed the connection (with what was sent still unread, it
    // resets it).
    bool closedByServer() const;

private:
    int m_fd = -1;
};
