/*
 * Answers device look-ups for the library over loopback TCP. Each connection carries one framed
 * request, decoded with OstrelWire's Reader. The JSON reply carries either the device's address
 * and port or an error, and then the connection is closed. Look-ups go through the device list and
 * through errors injected with setError, which override the normal answer for that serial.
 */
#include "CloudServer.h"

#include <memory>

#include <QTcpSocket>

#include "platform/ostrel/Ostrel.h"
#include "platform/ostrel/wire/OstrelWire.h"

using namespace OstrelWire;

CloudServer::CloudServer(QVector<SimulatedDevice*> devices, QString appKey, QObject* parent)
    : QObject(parent), m_devices(std::move(devices)), m_strAppKey(std::move(appKey))
{
    connect(&m_server, &QTcpServer::newConnection, this, &CloudServer::onNewConnection);
}

bool CloudServer::listen(quint16 port, QString& error)
{
    if (m_server.listen(QHostAddress::LocalHost, port))
        return true;
    error = QStringLiteral("the cloud cannot listen on port %1: %2")
                .arg(port)
                .arg(m_server.errorString());
    return false;
}

void CloudServer::setError(const QString& serial, const QString& text)
{
    if (text.isEmpty())
        m_errors.remove(serial);
    else
        m_errors.insert(serial, text);
}

void CloudServer::onNewConnection()
{
    while (QTcpSocket* socket = m_server.nextPendingConnection()) {
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        // Each socket gets its own Reader, held by the lambda so that it outlives each readyRead
        // and keeps a message split across several reads.
        auto reader = std::make_shared<Reader>();
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket, reader] {
            const QByteArray bytes = socket->readAll();
            reader->append(reinterpret_cast<const uint8_t*>(bytes.constData()),
                           size_t(bytes.size()));
            Message message;
            const Reader::Result got = reader->next(message);
            // A partial message: wait for more bytes without replying or closing.
            if (got == Reader::Result::NeedMore)
                return;
            Json::Value request;
            if (got == Reader::Result::Message && message.type == Request &&
                parse(message.json, request)) {
                const std::vector<uint8_t> reply =
                    encode(Reply, message.id, toText(lookUp(request)));
                socket->write(reinterpret_cast<const char*>(reply.data()), qint64(reply.size()));
            }
            // Also reached for malformed messages, non-request types and unparsable JSON, which
            // get no reply; any bytes after the first message are never read.
            socket->disconnectFromHost(); // one question per connection
        });
    }
}

Json::Value CloudServer::lookUp(const Json::Value& request) const
{
    Json::Value reply;
    const QString serial = QString::fromStdString(textOf(request, "serial"));
    const QString token = QString::fromStdString(textOf(request, "token"));
    const QString appKey = QString::fromStdString(textOf(member(request, "client"), "appKey"));
    auto refuse = [&reply](const char* reason) {
        reply["ret"] = OSTREL_ERR_CLOUD;
        reply["error"] = reason;
        return reply;
    };
    // An empty configured key accepts every client.
    if (!m_strAppKey.isEmpty() && appKey != m_strAppKey)
        return refuse("application key not accepted");
    for (const SimulatedDevice* device : m_devices) {
        if (device->spec().serial != serial)
            continue;
        // An injected error wins over the token check, so it is reported even when the token is
        // wrong.
        if (m_errors.contains(serial)) {
            reply["ret"] = OSTREL_ERR_CLOUD;
            reply["error"] = m_errors.value(serial).toStdString();
            return reply;
        }
        // A request with no token skips the token check.
        if (!token.isEmpty() && token != device->spec().token)
            return refuse("token not valid");
        reply["ret"] = OSTREL_OK;
        reply["address"] = device->spec().address.toStdString();
        reply["port"] = device->port();
        return reply;
    }
    return refuse("device not online");
}
