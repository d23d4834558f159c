#include "CAutoTestHandler.h"

#include <exception>

#include <QtDebug>

#include "AutoTestKeys.h"
#include "CaseFileRequests.h"
#include "ConfigZipRequests.h"
#include "MailFtpTestRequests.h"
#include "common/JsonText.h"
#include "common/LogMask.h"
#include "common/PlainName.h"
#include "host/autotest/capture/CaptureRequests.h"
#include "host/autotest/probe/StreamProbeRequests.h"
#include "host/autotest/reports/ReportRequests.h"
#include "host/core/CLogWriter.h"

namespace {

const char* const kFunction = "WebSocketServerThread::onMainMsgAutoTest";

constexpr int kFtpTestStart = 12;

void log(const QString& message)
{
    CLogWriter::getInstance()->writeLog(message, QString::fromLatin1(kFunction), 0,
                                        LOG_FOLDER_AUTO);
}

// Reads "Module", "Cases" and "testId"; false when one has the wrong type or a case name could
// leave the result root.
bool readCommonKeys(AutoTestRequest& request)
{
    request.strModule = AutoTestKeys::text(request.request, "Module").value_or(QString());
    request.strCases = AutoTestKeys::text(request.request, "Cases").value_or(QString());
    request.nTestId = AutoTestKeys::integer(request.request, "testId").value_or(0);
    for (const QString& name : {request.strModule, request.strCases}) {
        if (!name.isEmpty() && !isPlainName(name))
            return false;
    }
    return true;
}

void runOperation(int nSubType, AutoTestRequest& request)
{
    const AutoTestOperation operation = CAutoTestHandler::operationFor(nSubType);
    if (!operation)
        return;
    auto fail = [&] {
        request.setRet(nSubType == kFtpTestStart ? AUTOTEST_FTP_START_FAILED
                                                 : AUTOTEST_BAD_REQUEST);
        request.reply->setDeferred(false); // the failure is the answer, now
    };
    try {
        operation(request);
    } catch (const std::exception& error) {
        qDebug() << "automatic test" << nSubType << "failed:" << error.what();
        fail();
    } catch (...) {
        qDebug() << "automatic test" << nSubType << "failed";
        fail();
    }
}

} // namespace

AutoTestOperation CAutoTestHandler::operationFor(int nSubType)
{
    switch (nSubType) {
    case 0:
        return &takeScreenShot;
    case 1:
        return &toggleScreenRecord;
    case 2:
        return &toggleAudioRecord;
    case 6:
        return &writeBinaryData;
    case 9:
        return &addTestResult;
    case 10:
        return &mailTestStart;
    case 11:
        return &mailTestStop;
    case 12:
        return &ftpTestStart;
    case 13:
        return &ftpTestStop;
    case 14:
        return &ftpPictureCheck;
    case 15:
        return &alarmMailCheck;
    case 16:
        return &exportTestReport;
    case 19:
        return &streamDetection;
    case 20:
        return &freeAddressProbe;
    case 21:
        return &importCustomConfig;
    case 22:
        return &exportCustomConfig;
    case 23:
        return &downloadCaseFile;
    default:
        // 3, 4, 5, 7, 8, 17 and 18 are the plug-in's own operations; the rest is unknown.
        return nullptr;
    }
}

void CAutoTestHandler::handle(const QByteArray& msg, int nSessionID,
                              const std::shared_ptr<AutoTestState>& state, QObject* pServer,
                              const AutoTestSender& send)
{
    Json::Value parsed;
    if (!JsonText::parseObject(msg, parsed))
        return;
    const Json::Value& json = parsed;

    auto reply = std::make_shared<AutoTestReply>(nSessionID, send);
    Json::Value& answer = reply->answer();
    answer["Msg"] = json["MainType"];
    answer["SubMsg"] = json["SubType"];
    answer["MsgID"] = json["MsgID"];
    answer["testId"] = json["testId"];
    answer["Ret"] = AUTOTEST_OK;

    AutoTestRequest request(json, reply, state, pServer);
    log(QStringLiteral("AutoTestMsg nSessionID:%1 Msg:%2")
            .arg(nSessionID)
            .arg(messageForLog(json)));

    try {
        const int nSubType = AutoTestKeys::integer(json, "SubType").value_or(0);
        if (readCommonKeys(request))
            runOperation(nSubType, request);
        else
            request.setRet(AUTOTEST_BAD_REQUEST);
    } catch (const std::exception& error) {
        qDebug() << "automatic test request refused:" << error.what();
        request.setRet(AUTOTEST_BAD_REQUEST);
    }
    if (!reply->isDeferred())
        reply->send();
}
