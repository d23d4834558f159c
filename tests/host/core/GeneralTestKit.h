#pragma once

#include <functional>

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTcpSocket>
#include <QTemporaryDir>

#include "tests/support/ChildProcess.h"

// Sentamo in a private folder tree for the hand-made server's tests: <root>/app holds the
// program and the stand-in plug-in, and <root> is the parent folder whose "Web" and style
// folders the server serves.
class HandMadeSentamo
{
public:
    static constexpr quint16 kHttpPort = 54455;
    static constexpr quint16 kWebSocketPort = 54466;

    HandMadeSentamo();

    QString root() const { return m_root.path(); }
    QString appFolder() const { return m_root.filePath(QStringLiteral("app")); }
    // Writes a file below the parent folder, creating folders as needed.
    bool writeFile(const QString& relative, const QByteArray& bytes) const;
    QProcessEnvironment& environment() { return m_environment; }
    // Starts Sentamo and waits until both endpoints accept connections.
    bool start(quint16 httpPort = kHttpPort);
    ChildProcess& process() { return m_process; }

private:
    QTemporaryDir m_root;
    QTemporaryDir m_runtime;
    QProcessEnvironment m_environment;
    ChildProcess m_process;
};

struct HttpReply {
    int status = 0; // 0 when no status line came
    QByteArray statusLine;
    QHash<QByteArray, QByteArray> headers; // lower-case names
    QByteArray body;
    QByteArray raw;

    static HttpReply parse(const QByteArray& raw);
};

// Sends the pieces one after the other over one connection and returns everything the server
// sends until it closes. With `waitBetween`, each further piece goes out only after the server
// has stayed silent for that long, so it cannot have taken the pieces in one read.
QByteArray rawExchange(const QList<QByteArray>& pieces, int waitBetweenMs = 0,
                       quint16 port = HandMadeSentamo::kHttpPort);

// The resident memory of a process, from /proc; -1 when it cannot be read.
qint64 residentBytes(qint64 pid);
// The most memory the process has held resident since it started; -1 as above.
qint64 peakResidentBytes(qint64 pid);

// curl with the given arguments against the hand-made server; -sS -i are added.
HttpReply curl(const QStringList& arguments);
// A command of the command path through curl, answered with its JSON body.
HttpReply command(const QByteArray& json);
// The same over a connection of the test's own, with no program to start: what it takes is
// what Sentamo takes, also on a busy machine.
HttpReply commandOverSocket(const QByteArray& json);

// The misbehaving clients of tests/fixtures/slow_clients.py, started with `arguments`; as the
// account `uid` (root only) unless it is -1. True once they are in place.
bool startSlowClients(ChildProcess& clients, const QStringList& arguments, int uid = -1);
// Rows of clients whose requests are refused and who go on sending or waiting: columns "mode"
// and "count" of slow_clients.py.
void addRefusedClientRows();
// Starts Sentamo and the clients of such a row (as the account `uid` unless it is -1), then
// sends commands one after the other until the clients' cut-short requests are past their
// deadline. The slowest command's time in ms, or -1 when one was not answered right.
qint64 slowestCommandBesideRefusedClients(const QString& mode, int count, int uid = -1);
// The same with commands sent by `send` (command or commandOverSocket).
qint64 slowestCommandBesideRefusedClients(const QString& mode, int count,
                                          const std::function<HttpReply(const QByteArray&)>& send,
                                          int uid = -1);
// The sockets a process holds open, its netlink ones aside.
int openSockets(qint64 pid);

// The session cipher done by openssl rather than by the code under test: Base64 of
// AES-128-CBC with a zero vector and the key's first 16 bytes, zero padding removed.
QByteArray decryptWithOpenssl(const QString& base64, const QByteArray& key);

// A web-socket client written by hand, for frames the Qt client never sends.
class RawWebSocket
{
public:
    bool open(const QByteArray& origin = QByteArray(), quint16 port = HandMadeSentamo::kHttpPort);
    // A masked client frame.
    static QByteArray frame(int opcode, const QByteArray& payload, bool fin = true);
    void write(const QByteArray& bytes);
    struct Frame {
        int opcode = -1;
        QByteArray header;
        QByteArray payload;
    };
    // The next server frame; opcode -1 on time-out or close.
    Frame next(int timeoutMs = 10000);
    // True when nothing arrives within `timeoutMs`.
    bool staysSilent(int timeoutMs);
    bool waitForClose(int timeoutMs = 10000);
    QTcpSocket& socket() { return m_socket; }

private:
    QTcpSocket m_socket;
    QByteArray m_buffer;
};
