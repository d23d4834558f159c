/*
 * Relays start on the network thread: begin parses the command, takes a waiting place from a quota
 * shared by all relays, and starts an HttpExchange whose body pieces collect in m_answer.
 * Whichever of answer or answerFailure comes first writes the reply and schedules deletion; the
 * destructor then returns the place and the network manager.
 */
#include "CGIReqThreadTask.h"

#include <memory>

#include <QString>

#include "CHttpClient.h"
#include "ClientQuota.h"
#include "HttpExchange.h"
#include "JsonFields.h"
#include "NetworkThread.h"
#include "ReplyWriter.h"
#include "TextReply.h"
#include "common/JsonText.h"

namespace {

ClientQuota& waitingRelays()
{
    static ClientQuota quota(CGIReqThreadTask::kMaxWaitingPerClient, CGIReqThreadTask::kMaxWaiting);
    return quota;
}

} // namespace

void CGIReqThreadTask::start(const QByteArray& request, int socket, const QByteArray& client)
{
    NetworkThread::post([request, socket, client] { begin(request, socket, client); });
}

CGIReqThreadTask::CGIReqThreadTask(int socket, int mainType)
    : m_nSocket(socket), m_nMainType(mainType)
{
}

CGIReqThreadTask::~CGIReqThreadTask()
{
    waitingRelays().give(m_nPlace);
    if (m_pManager)
        NetworkThread::giveManager(m_pManager);
}

void CGIReqThreadTask::begin(const QByteArray& request, int socket, const QByteArray& client)
{
    Json::Value json;
    int mainType = 0;
    int time = 0;
    std::string url;
    std::string body;
    // A command lacking any of the four fields, or not a JSON object, gets a bare 400 and no relay
    // is made.
    if (!JsonText::parseObject(request, json) || !JsonFields::readInt(json, "MainType", mainType) ||
        !JsonFields::readText(json, "Url", url) || !JsonFields::readText(json, "Req", body) ||
        !JsonFields::readInt(json, "Time", time)) {
        ReplyWriter::send(socket, std::make_unique<TextReply>(QByteArray(), 400));
        return;
    }

    auto* relay = new CGIReqThreadTask(socket, mainType);
    // Relays live on the network thread, and so do the clients that take their places over.
    relay->m_nPlace = waitingRelays().take(client, [relay](ClientQuota::Ticket) {
        relay->answerFailure(CHttpClient::ServiceUnavailable);
    });
    // Place 0 means the quota had no room for this client.
    if (relay->m_nPlace == 0) {
        relay->answerFailure(CHttpClient::ServiceUnavailable);
        return;
    }
    // A missing or small "Time" would leave no time at all, or an endless wait.
    const int timeoutMs = int(qBound<qint64>(kMinTimeoutMs, qint64(time) - 1000, kMaxTimeoutMs));
    relay->m_pManager = NetworkThread::takeManager();
    auto* exchange = new HttpExchange(
        *relay->m_pManager, HttpExchange::Method::PostJson, QString::fromStdString(url),
        QByteArray::fromStdString(body), timeoutMs, kMaxAnswerBytes,
        [relay](const QByteArray& piece) {
            relay->m_answer += piece;
            return true;
        },
        relay);
    connect(exchange, &HttpExchange::finished, relay, &CGIReqThreadTask::answer);
}

void CGIReqThreadTask::answer(int code)
{
    if (m_bAnswered)
        return; // its place was taken over and it is answered already
    if (code == CHttpClient::Success) {
        // The flag is set before the reply goes out, so a later takeover or finish finds the relay
        // answered.
        m_bAnswered = true;
        ReplyWriter::send(m_nSocket, std::make_unique<TextReply>(m_answer, 200));
        deleteLater();
    } else {
        answerFailure(code);
    }
}

void CGIReqThreadTask::answerFailure(int code)
{
    if (m_bAnswered)
        return;
    QString errorMessage = CHttpClient::errorString(code);
    if (code == CHttpClient::TooLarge) {
        code = kRetAnswerTooLarge;
        // The message names the limit, 1048576 bytes, and Ret becomes 1016 in place of TooLarge
        // (13).
        errorMessage =
            QStringLiteral("The relayed answer is larger than %1 bytes").arg(kMaxAnswerBytes);
    }
    Json::Value failure;
    failure["MainRsp"] = m_nMainType;
    failure["ErrorMsg"] = errorMessage.toStdString();
    failure["Ret"] = code;
    m_bAnswered = true;
    // Failures also go out as HTTP 200; the page reads the cause from Ret and ErrorMsg.
    ReplyWriter::send(m_nSocket, std::make_unique<TextReply>(JsonText::styled(failure), 200));
    deleteLater();
}
