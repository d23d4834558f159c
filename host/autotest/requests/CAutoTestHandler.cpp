/*
 * Turns one JSON request line into one answer: parses it, seeds the answer with the request's
 * MainType, SubType, MsgID and testId and an OK result, logs it and reads the shared keys. A
 * request whose SubType has a lane (laneFor) is queued there as a task holding the parsed JSON,
 * the reply and a weak pointer to the session state; any other runs at once. runRequest builds the
 * AutoTestRequest, picks its failure code and calls the operation from operationFor, catching
 * whatever it throws; the reply goes out at the end unless the operation deferred it.
 */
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

// The SubType of the FTP test start, whose failures get their own code instead of
// AUTOTEST_BAD_REQUEST.
constexpr int kFtpTestStart = 12;

void log(const QString& message)
{
    CLogWriter::getInstance()->writeLog(message, QString::fromLatin1(kFunction), 0,
                                        LOG_FOLDER_AUTO);
}

// The keys every SubType shares.
struct CommonKeys {
    int nSubType = 0;
    int nTestId = 0;
    QString strModule;
    QString strCases;
};

// Reads "SubType", "Module", "Cases" and "testId"; false when a case name could leave the
// result root. A key of the wrong type throws.
bool readCommonKeys(const Json::Value& json, CommonKeys& keys)
{
    // Missing keys fall back to 0 or an empty text, so a request without "SubType" runs SubType 0,
    // the screenshot.
    keys.nSubType = AutoTestKeys::integer(json, "SubType").value_or(0);
    keys.strModule = AutoTestKeys::text(json, "Module").value_or(QString());
    keys.strCases = AutoTestKeys::text(json, "Cases").value_or(QString());
    keys.nTestId = AutoTestKeys::integer(json, "testId").value_or(0);
    // Module and Cases become folder names below the result root; an empty one passes, but one
    // isPlainName refuses fails the whole request.
    for (const QString& name : {keys.strModule, keys.strCases}) {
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
    // An operation may have set its own result or deferred the reply before it threw; both are
    // overridden so the failure code is answered at once.
    auto fail = [&] {
        request.setRet(request.failureRet);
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

// Runs the request's operation and answers, now or, for an operation that finishes later,
// when it has.
void runRequest(const Json::Value& json, const std::shared_ptr<AutoTestReply>& reply,
                const std::shared_ptr<AutoTestState>& state, QObject* pServer,
                const CommonKeys& keys)
{
    AutoTestRequest request(json, reply, state, pServer);
    request.nTestId = keys.nTestId;
    request.strModule = keys.strModule;
    request.strCases = keys.strCases;
    // For example SubType 12 fails with AUTOTEST_FTP_START_FAILED, every other SubType with
    // AUTOTEST_BAD_REQUEST.
    request.failureRet =
        keys.nSubType == kFtpTestStart ? AUTOTEST_FTP_START_FAILED : AUTOTEST_BAD_REQUEST;
    runOperation(keys.nSubType, request);
    // A deferred reply is left for the code that deferred it to send.
    if (!reply->isDeferred())
        reply->send();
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

AutoTestLanes::Kind CAutoTestHandler::laneFor(int nSubType)
{
    switch (nSubType) {
    case 10:
    case 11:
    case 15:
        return AutoTestLanes::MailTest;
    case 12:
    case 13:
    case 14:
        return AutoTestLanes::FtpTest;
    case 19:
        return AutoTestLanes::StreamDetection;
    case 20:
        return AutoTestLanes::AddressProbe;
    case 21:
    case 22:
        return AutoTestLanes::ConfigPackage;
    case 23:
        return AutoTestLanes::Download;
    default:
        return AutoTestLanes::NoLane;
    }
}

void CAutoTestHandler::handle(const QByteArray& msg, int nSessionID,
                              const std::shared_ptr<AutoTestState>& state, QObject* pServer,
                              const AutoTestSender& send, AutoTestLanes& lanes)
{
    Json::Value parsed;
    // A line that is not a JSON object is dropped with no answer at all.
    if (!JsonText::parseObject(msg, parsed))
        return;
    // Read only: a missing key must stay missing.
    const auto json = std::make_shared<const Json::Value>(std::move(parsed));
    const Json::Value& request = *json;

    auto reply = std::make_shared<AutoTestReply>(nSessionID, send);
    Json::Value& answer = reply->answer();
    // Indexing the const request does not add members, so an absent key is echoed as null.
    answer["Msg"] = request["MainType"];
    answer["SubMsg"] = request["SubType"];
    answer["MsgID"] = request["MsgID"];
    answer["testId"] = request["testId"];
    answer["Ret"] = AUTOTEST_OK;

    log(QStringLiteral("AutoTestMsg nSessionID:%1 Msg:%2")
            .arg(nSessionID)
            .arg(messageForLog(request)));

    CommonKeys keys;
    bool bRead = false;
    try {
        // A key of the wrong type throws here; bRead then stays false and the request is answered
        // as bad, like one with an unsafe name.
        bRead = readCommonKeys(request, keys);
    } catch (const std::exception& error) {
        qDebug() << "automatic test request refused:" << error.what();
    }
    if (!bRead) {
        reply->setRet(AUTOTEST_BAD_REQUEST);
        reply->send();
        return;
    }

    const std::shared_ptr<AutoTestLane> lane = lanes.of(laneFor(keys.nSubType), nSessionID);
    // With no lane for its SubType the request runs now, on this thread.
    if (!lane) {
        runRequest(request, reply, state, pServer, keys);
        return;
    }
    // Only a weak pointer is captured, so a task waiting behind others does not keep an ended
    // session's state alive.
    const std::weak_ptr<AutoTestState> session = state;
    lane->run([json, reply, session, pServer, keys](const AutoTestLane::Ticket& ticket) {
        const std::shared_ptr<AutoTestState> alive = session.lock();
        if (!alive)
            return; // the session ended while its request waited: nobody is left to answer
        // The reply holds the lane's ticket until it is sent, so a deferred operation still
        // occupies its lane while it works.
        reply->holdUntilSent(ticket);
        runRequest(*json, reply, alive, pServer, keys);
    });
}
