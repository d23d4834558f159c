#include "CGIReqThreadTask.h"

#include <QString>
#include <QThreadPool>

#include "CHttpClient.h"
#include "CSocketManage.h"
#include "ClientConnection.h"
#include "JsonFields.h"
#include "common/JsonText.h"

QThreadPool& CGIReqThreadTask::pool()
{
    static QThreadPool* relays = [] {
        auto* created = new QThreadPool;
        created->setMaxThreadCount(kMaxConcurrent);
        return created;
    }();
    return *relays;
}

CGIReqThreadTask::CGIReqThreadTask(const QByteArray& request, int socket)
    : m_request(request), m_nSocket(socket)
{
}

void CGIReqThreadTask::run()
{
    Json::Value request;
    int mainType = 0;
    int time = 0;
    std::string url;
    std::string body;
    if (!JsonText::parseObject(m_request, request) ||
        !JsonFields::readInt(request, "MainType", mainType) ||
        !JsonFields::readText(request, "Url", url) || !JsonFields::readText(request, "Req", body) ||
        !JsonFields::readInt(request, "Time", time)) {
        CSocketManage::sendTextReply({}, 400, m_nSocket);
        closeConnection(m_nSocket);
        return;
    }

    // A missing or small "Time" would leave no time at all, or an endless wait.
    const int timeoutMs = int(qBound<qint64>(kMinTimeoutMs, qint64(time) - 1000, kMaxTimeoutMs));
    CHttpClient client;
    client.setMaxBodyBytes(kMaxAnswerBytes);
    QString answer;
    int code = client.postJson(QString::fromStdString(url), QString::fromStdString(body), answer,
                               timeoutMs);
    QString errorMessage = CHttpClient::errorString(code);
    if (code == CHttpClient::TooLarge) {
        code = kRetAnswerTooLarge;
        errorMessage =
            QStringLiteral("The relayed answer is larger than %1 bytes").arg(kMaxAnswerBytes);
    }

    if (code == CHttpClient::Success) {
        CSocketManage::sendTextReply(answer.toUtf8(), 200, m_nSocket);
    } else {
        Json::Value failure;
        failure["MainRsp"] = mainType;
        failure["ErrorMsg"] = errorMessage.toStdString();
        failure["Ret"] = code;
        CSocketManage::sendTextReply(JsonText::styled(failure), 200, m_nSocket);
    }
    closeConnection(m_nSocket);
}
