/*
 * Asks the cloud directory, over one short connection, where a device is. It sends a lookup
 * request with the serial, the token when there is one and the client description, then reads one
 * reply. A failed connect, send or receive, a message that is not a Reply, or unparsable JSON all
 * give OSTREL_ERR_NETWORK. A reply without ret gives OSTREL_ERR_PROTOCOL.
 */
#include "Cloud.h"

#include "Library.h"
#include "Socket.h"
#include "Timeouts.h"
#include "platform/ostrel/wire/OstrelWire.h"

using namespace OstrelWire;

CloudAnswer lookUpDevice(const std::string& serial, const std::string& token)
{
    CloudAnswer answer;
    Library& library = Library::instance();
    const int fd = Socket::connectTo(library.cloudHost(), library.cloudPort(), kReceiveTimeoutMs);
    if (fd < 0) {
        answer.ret = OSTREL_ERR_NETWORK;
        return answer;
    }
    Json::Value request;
    request["op"] = "lookup";
    request["serial"] = serial;
    if (!token.empty())
        request["token"] = token;
    request["client"] = library.clientDescription();
    const std::vector<uint8_t> bytes = encode(Request, 1, toText(request));
    Reader reader;
    Message message;
    Json::Value reply;
    if (!Socket::sendAll(fd, bytes.data(), bytes.size(), kReceiveTimeoutMs) ||
        !Socket::receiveMessage(fd, reader, message, kReceiveTimeoutMs, kReceiveTimeoutMs,
                                kMessageTimeoutMs) ||
        message.type != Reply || !parse(message.json, reply)) {
        answer.ret = OSTREL_ERR_NETWORK;
    } else {
        answer.ret = intOf(reply, "ret", OSTREL_ERR_PROTOCOL);
        answer.host = textOf(reply, "address");
        answer.port = intOf(reply, "port");
        answer.error = textOf(reply, "error");
    }
    Socket::close(fd);
    return answer;
}
