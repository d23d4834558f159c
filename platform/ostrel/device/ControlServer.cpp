/*
 * Lets tests steer the simulated devices and the cloud through a loopback line protocol. Each
 * complete line read from a socket goes to execute. It splits the line into words, finds the
 * target device by the serial in the second word and calls the matching SimulatedDevice or
 * CloudServer method. Its answer is written and flushed as one line. Lines are handled one by one
 * in the order read, so each answer follows its command's effect.
 */
#include "ControlServer.h"

#include <QTcpSocket>

#include "platform/ostrel/wire/OstrelWire.h"

namespace {

// Limit on an unfinished line: a peer that leaves more than this buffered without a newline is
// disconnected.
constexpr qint64 kMaxLine = 64 * 1024;

QString ok(const QString& text = QString())
{
    return text.isEmpty() ? QStringLiteral("OK") : QStringLiteral("OK ") + text;
}

QString ok(const Json::Value& value)
{
    return ok(QString::fromStdString(OstrelWire::toText(value)));
}

QString error(const QString& reason)
{
    return QStringLiteral("ERR ") + reason;
}

// value is 0 when the text is not a number, so callers check the result before using it.
bool toInt(const QString& text, int& value)
{
    bool valid = false;
    value = text.toInt(&valid);
    return valid;
}

} // namespace

ControlServer::ControlServer(QVector<SimulatedDevice*> devices, CloudServer& cloud, QObject* parent)
    : QObject(parent), m_devices(std::move(devices)), m_cloud(cloud)
{
    connect(&m_server, &QTcpServer::newConnection, this, &ControlServer::onNewConnection);
}

bool ControlServer::listen(quint16 port, QString& error)
{
    if (m_server.listen(QHostAddress::LocalHost, port))
        return true;
    error = QStringLiteral("the control interface cannot listen on port %1: %2")
                .arg(port)
                .arg(m_server.errorString());
    return false;
}

void ControlServer::onNewConnection()
{
    while (QTcpSocket* socket = m_server.nextPendingConnection()) {
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
            while (socket->canReadLine()) {
                // trimmed also drops the newline and any carriage return.
                const QString line = QString::fromUtf8(socket->readLine()).trimmed();
                socket->write((execute(line) + QLatin1Char('\n')).toUtf8());
                socket->flush();
            }
            if (socket->bytesAvailable() > kMaxLine)
                socket->abort();
        });
    }
}

SimulatedDevice* ControlServer::device(const QString& serial) const
{
    for (SimulatedDevice* device : m_devices) {
        if (device->spec().serial == serial)
            return device;
    }
    return nullptr;
}

QString ControlServer::execute(const QString& line)
{
    // Runs of spaces count as one separator, so only the trailing free text of login-error and
    // cloud-error can hold words separated by spaces.
    const QStringList words = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (words.isEmpty())
        return error(QStringLiteral("empty command"));
    const QString command = words[0];
    if (command == QLatin1String("quit")) {
        emit quitRequested();
        return ok();
    }
    if (command == QLatin1String("devices")) {
        Json::Value list(Json::arrayValue);
        for (const SimulatedDevice* device : m_devices) {
            Json::Value entry;
            entry["serial"] = device->spec().serial.toStdString();
            entry["address"] = device->spec().address.toStdString();
            entry["port"] = device->port();
            list.append(entry);
        }
        return ok(list);
    }
    // Every remaining command names a device, and an unknown serial is reported before the command
    // is checked, so an unknown command with a bad serial answers "no such device".
    SimulatedDevice* target = words.size() > 1 ? device(words[1]) : nullptr;
    if (!target)
        return error(QStringLiteral("no such device"));
    // Text after the serial, rejoined with single spaces; for cloud-error an empty rest removes
    // the injected error.
    const QString rest = words.mid(2).join(QLatin1Char(' '));
    int a = 0, b = 0, c = 0;

    if (command == QLatin1String("status"))
        return ok(target->status());
    // E.g. "login-error S1 5 bad password" passes 5 and "bad password"; with no text after the
    // number the reason is empty.
    if (command == QLatin1String("login-error") && words.size() >= 3 && toInt(words[2], a)) {
        target->setLoginError(a, words.mid(3).join(QLatin1Char(' ')));
        return ok();
    }
    if (command == QLatin1String("cloud-error")) {
        m_cloud.setError(target->spec().serial, rest);
        return ok();
    }
    if (command == QLatin1String("refuse") && words.size() == 3) {
        // Any word other than "on" turns refusal off.
        target->setRefusing(words[2] == QLatin1String("on"));
        return ok();
    }
    if (command == QLatin1String("drop"))
        return ok(QString::number(target->dropConnections()));
    if (command == QLatin1String("alarm") && words.size() == 5 && toInt(words[2], a) &&
        toInt(words[3], b) && toInt(words[4], c))
        return ok(QString::number(target->sendAlarm(a, b, c)));
    // The port must fit quint16 before it is narrowed, so 70000 or -1 falls through to the
    // unknown-command answer.
    if (command == QLatin1String("move") && words.size() == 4 && toInt(words[3], a) && a >= 0 &&
        a <= 65535) {
        QString reason;
        if (!target->move(words[2], quint16(a), reason))
            return error(reason);
        // Answers with the address and port the device reports after the move.
        return ok(QStringLiteral("%1 %2").arg(target->spec().address).arg(target->port()));
    }
    if (command == QLatin1String("fail") && words.size() == 4 && toInt(words[3], a)) {
        target->failNext(words[2].toStdString(), a);
        return ok();
    }
    // fail has two forms told apart by word count: one number, or two numbers with the second
    // non-negative.
    if (command == QLatin1String("fail") && words.size() == 5 && toInt(words[3], a) &&
        toInt(words[4], b) && b >= 0) {
        target->failNext(words[2].toStdString(), a, b);
        return ok();
    }
    if (command == QLatin1String("answer-late") && words.size() == 4 && toInt(words[2], a) &&
        a >= 0 && toInt(words[3], b) && b >= 0) {
        target->answerStreamLate(a, b);
        return ok();
    }
    if (command == QLatin1String("cut-download") && words.size() == 3 && toInt(words[2], a) &&
        a >= 0) {
        target->cutNextDownload(a);
        return ok();
    }
    if (command == QLatin1String("refuse-file") && words.size() == 3 && toInt(words[2], a)) {
        target->refuseNextTransfer(a);
        return ok();
    }
    // Also reached by known commands with the wrong word count or a non-numeric or out-of-range
    // argument.
    return error(QStringLiteral("unknown command or wrong arguments: %1").arg(line));
}
