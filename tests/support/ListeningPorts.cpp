/*
 * Reads the kernel's IPv4 and IPv6 TCP tables to report ports by state without opening any socket.
 * forEachTcpSocket parses each row and hands the local port and state to a visitor; isListening
 * and localTcpPortsInUse differ only in their visitor.
 */
#include "ListeningPorts.h"

#include <functional>

#include <QFile>
#include <QList>

namespace {

constexpr int kListenState = 0x0A;

// Lines look like "  0: 0100007F:D4E2 00000000:0000 0A ...": local address:port, remote, state.
void forEachTcpSocket(const std::function<void(int port, int state)>& visit)
{
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        QFile file(QString::fromLatin1(table));
        // A table that cannot be opened, such as tcp6 without IPv6, is skipped.
        if (!file.open(QIODevice::ReadOnly))
            continue;
        file.readLine(); // header
        while (!file.atEnd()) {
            const QList<QByteArray> fields = file.readLine().simplified().split(' ');
            // Too short to hold a local address and a state field.
            if (fields.size() < 4)
                continue;
            const QByteArray& local = fields.at(1);
            bool portOk = false;
            bool stateOk = false;
            // For "0100007F:D4E2" the port is the hex after the last colon, 0xD4E2 = 54498; the
            // state field is hex as well.
            const int port = local.mid(local.lastIndexOf(':') + 1).toInt(&portOk, 16);
            const int state = fields.at(3).toInt(&stateOk, 16);
            if (portOk && stateOk)
                visit(port, state);
        }
    }
}

} // namespace

bool isListening(quint16 port)
{
    bool listening = false;
    forEachTcpSocket([&](int local, int state) {
        listening = listening || (local == port && state == kListenState);
    });
    return listening;
}

QSet<int> localTcpPortsInUse()
{
    QSet<int> ports;
    forEachTcpSocket([&ports](int port, int) { ports.insert(port); });
    return ports;
}
