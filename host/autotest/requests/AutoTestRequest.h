#pragma once

#include <functional>
#include <memory>

#include <QString>

#include <json/value.h>

#include "AutoTestReply.h"
#include "host/core/AutoTestState.h"

class QObject;

// Result codes of the automatic tests ("Ret"; 100 is success).
enum AutoTestResult {
    AUTOTEST_OK = 100,
    AUTOTEST_NO_RESULT_ROOT = 401001,      // the result root folder does not exist
    AUTOTEST_MKDIR_FAILED = 401002,        // a folder could not be created
    AUTOTEST_TEMP_JSON_FAILED = 401003,    // the export's JSON file cannot be opened
    AUTOTEST_REPORT_NOT_DELETED = 401005,  // in "Warn": the temporary report stayed
    AUTOTEST_NO_INPUT_FILE = 401007,       // a named input file does not exist
    AUTOTEST_SCREENSHOT_FAILED = 401010,   // the screenshot could not be saved
    AUTOTEST_FOLDER_UNKNOWN = 401012,      // a needed folder is not known
    AUTOTEST_ROOT_UNKNOWN = 401013,        // no result root is known
    AUTOTEST_NO_CASE = 401014,             // "Module" or "Cases" missing or empty
    AUTOTEST_BAD_REQUEST = 401015,         // missing, empty, mistyped or unsafe request keys
    AUTOTEST_OPEN_FAILED = 401016,         // a file could not be opened
    AUTOTEST_WRITE_FAILED = 401017,        // writing a file failed
    AUTOTEST_AUDIO_START_FAILED = 401021,  // audio recording could not start
    AUTOTEST_AUDIO_STOP_FAILED = 401022,   // audio recording could not stop
    AUTOTEST_SHEET_SAVE_FAILED = 401024,   // the spreadsheet could not be saved
    AUTOTEST_SHEET_ADD_FAILED = 401025,    // the spreadsheet could not get a sheet
    AUTOTEST_BOOK_FAILED = 401026,         // the spreadsheet book could not be created
    AUTOTEST_NOTHING_TO_EXPORT = 401027,   // no results or no headings
    AUTOTEST_TOOL_TIMEOUT = 401028,        // the stream-detection tool did not finish in time
    AUTOTEST_TOOL_CRASHED = 401029,        // the stream-detection tool crashed
    AUTOTEST_ALL_ADDRESSES_USED = 401030,  // 254 addresses in a row answered
    AUTOTEST_UNZIP_FAILED = 401032,        // the zip could not be unpacked
    AUTOTEST_ZIP_FAILED = 401033,          // the zip could not be written
    AUTOTEST_COPY_FAILED = 401034,         // a file could not be copied
    AUTOTEST_NOT_ZIP = 401035,             // the chosen file is not a zip
    AUTOTEST_SCREEN_START_FAILED = 401036, // screen recording could not start
    AUTOTEST_SCREEN_STOP_FAILED = 401037,  // screen recording ended without a complete file
    AUTOTEST_FTP_START_FAILED = 402001,    // the FTP test could not start
    AUTOTEST_FTP_NOT_STARTED = 402003,     // FTP picture check without a started test
    AUTOTEST_MAIL_NOT_RUNNING = 403002,    // alarm-mail check without a running check
    AUTOTEST_MAIL_RUNNING = 403003,        // mail test start while a check runs
    AUTOTEST_MAIL_NO_CONNECTION = 403007,  // the mail server could not be connected
    AUTOTEST_MAIL_NO_GREETING = 403011,    // the mail server sent no greeting
    AUTOTEST_MAIL_REFUSED = 403015,        // the mail server refused the log-in
    AUTOTEST_TOOL_SUCCESS = 404000,        // the stream-detection tool's own success code
    AUTOTEST_DOWNLOAD_FAILED_BASE = 110000 // plus the HTTP client's code
};

// One "MainType" 301 request as every SubType's operation sees it. The frame has already
// copied "Msg", "SubMsg", "MsgID" and "testId" into the answer and set "Ret" 100; an
// operation sets "Ret" and its own keys. "Module" and "Cases" are empty or plain folder names
// (the frame refuses anything that could leave the result root).
struct AutoTestRequest {
    AutoTestRequest(const Json::Value& json, std::shared_ptr<AutoTestReply> answerReply,
                    const std::shared_ptr<AutoTestState>& testState, QObject* server)
        : request(json), reply(std::move(answerReply)), answer(reply->answer()), state(*testState),
          stateHandle(testState), nSessionID(reply->sessionId()), pServer(server)
    {
    }

    const Json::Value& request;
    const std::shared_ptr<AutoTestReply> reply;
    Json::Value& answer;
    AutoTestState& state;
    // The state as long as the session lasts: an answer given later checks it is still there.
    const std::weak_ptr<AutoTestState> stateHandle;
    int nSessionID;
    // The browser web-socket server, on whose thread every operation runs and every later
    // answer is completed.
    QObject* pServer;
    int nTestId = 0;
    QString strModule;
    QString strCases;
    // What an exception of the operation answers.
    int failureRet = AUTOTEST_BAD_REQUEST;

    void setRet(int code) { answer["Ret"] = code; }
    int ret() const { return answer["Ret"].asInt(); }
    // "%1/%2/%3" with the result root, "Module" and "Cases".
    QString caseFolder() const
    {
        return QStringLiteral("%1/%2/%3").arg(state.m_strResultPath, strModule, strCases);
    }
    // The operation answers later, on the server's thread, through the returned reply.
    std::shared_ptr<AutoTestReply> answerLater()
    {
        reply->setDeferred(true);
        return reply;
    }
    // The operation's long part: `work` fills the answer on a thread of its own (copying from
    // the request what it needs), then `then`, when given, runs on the server's thread, and
    // the answer goes. An exception in `work` answers `failureRet`. The operation touches the
    // request no more after this call.
    void answerOffThread(std::function<void(Json::Value& answer)> work,
                         std::function<void(AutoTestReply& reply)> then = {});
};

// The signature of every SubType's operation.
using AutoTestOperation = void (*)(AutoTestRequest& request);
