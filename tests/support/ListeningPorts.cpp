#include "ListeningPorts.h"

#include <QFile>
#include <QList>

namespace {

// Lines look like "  0: 0100007F:D4E2 00000000:0000 0A ...": local address:port, remote, state.
bool listensIn(const QString& table, quint16 port)
{
    QFile file(table);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray wanted = QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
    file.readLine(); // header
    while (!file.atEnd()) {
        const QList<QByteArray> fields = file.readLine().simplified().split(' ');
        if (fields.size() < 4)
            continue;
        const QByteArray& local = fields.at(1);
        if (fields.at(3) == "0A" && local.mid(local.lastIndexOf(':') + 1) == wanted)
            return true;
    }
    return false;
}

} // namespace

bool isListening(quint16 port)
{
    return listensIn(QStringLiteral("/proc/net/tcp"), port) ||
           listensIn(QStringLiteral("/proc/net/tcp6"), port);
}
