/*
 * Serves the mail check and FTP test requests over process-wide singletons: CMailPopServer for the
 * POP3 mail check, cftptest with CFtpServer for the FTP test. Each singleton records the session
 * ID that owns it, -1 meaning nobody; starts and stops from another owner's session are refused,
 * and only the owner may check pictures or alarm mails. Slow steps run through answerOffThread,
 * whose second function finishes on the server's thread, where owners are set. endMailAndFtpTests
 * queues a session's teardown in the mail and FTP lanes so it runs after that session's earlier
 * requests there.
 */
#include "MailFtpTestRequests.h"

#include <stdexcept>

#include <QFileInfo>
#include <QtDebug>

#include "AutoTestKeys.h"
#include "OffThread.h"
#include "host/autotest/OwnFolder.h"
#include "host/autotest/ftp/CFtpServer.h"
#include "host/autotest/ftp/cftptest.h"
#include "host/autotest/mail/CMailPopServer.h"

namespace {

constexpr int kDefaultFtpPort = 21;
// A checkPicture result at or above this is an error code, from 1 up to below it a number of
// pictures; 0 or less is answered as the Ret too.
constexpr int kPictureCheckFailures = 402000; // checkPicture's codes start here; below: a count

// Texts of these requests: absent is empty, a whole number stands for its decimal text.
QString textKey(const Json::Value& request, const char* key)
{
    // Null counts as absent. For example "IPCAddress": 42 becomes "42"; a bool, a fraction or an
    // object throws, which the request frame answers with its failure code.
    if (!request.isMember(key) || request[key].isNull())
        return QString();
    const Json::Value& value = request[key];
    if (value.isString())
        return QString::fromStdString(value.asString());
    if (value.isInt64())
        return QString::number(value.asInt64());
    if (value.isUInt64())
        return QString::number(value.asUInt64());
    throw std::invalid_argument(std::string("key ") + key + " is not a text");
}

// The store folder must be given; an empty download folder is the case folder. Both, and the
// folders the test fills below them (`below`, for instance "/ftp"), must be this user's own
// (OwnFolder): otherwise nothing is made. Then both are made when missing. A test that fills
// only the folders below may name a folder that others may write in, such as /tmp.
int prepareFolders(const AutoTestRequest& request, const QString& storePath, QString& downLoadPath,
                   const QString& below, bool bFillsNamedFolders)
{
    // Without a store folder nothing can be checked or made.
    if (storePath.isEmpty())
        return AUTOTEST_FOLDER_UNKNOWN;
    if (downLoadPath.isEmpty()) {
        // Without a result root the case folder would land at the top of the file system.
        if (request.state.m_strResultPath.isEmpty())
            return AUTOTEST_ROOT_UNKNOWN;
        // downLoadPath is a reference, so the caller also goes on with the case folder.
        downLoadPath = request.caseFolder();
    }
    // The folders the test fills below are checked before anything is made, for example storePath
    // + "/ftp".
    if (!OwnFolder::check(storePath + below) || !OwnFolder::check(downLoadPath + below))
        return AUTOTEST_MKDIR_FAILED;
    // When only the subfolders are filled, an existing folder is taken as it is; when the named
    // folders are filled (mail with bDownload set), each must pass OwnFolder::make.
    auto made = [bFillsNamedFolders](const QString& folder) {
        return (!bFillsNamedFolders && QFileInfo(folder).isDir()) || OwnFolder::make(folder);
    };
    return made(storePath) && made(downLoadPath) ? AUTOTEST_OK : AUTOTEST_MKDIR_FAILED;
}

// A log-in text that would end the POP3 command line early and start another one.
bool breaksTheCommandLine(const QString& text)
{
    // A CR or LF would end the USER or PASS line and a NUL may cut it short.
    return text.contains(QLatin1Char('\r')) || text.contains(QLatin1Char('\n')) ||
           text.contains(QChar(0));
}

// The mail check and the FTP test exist once per process and belong to the session that
// started them; another session's requests leave them alone.
bool ownedByAnother(int owner, const AutoTestRequest& request)
{
    // An owner of -1 means nobody holds the service, so any session may take it.
    return owner >= 0 && owner != request.nSessionID;
}

// Stops the check and removes what it stored, once it can no longer write.
void stopMailCheck(CMailPopServer* checker)
{
    // The stored mails are removed only after the check stopped with MAIL_OK; otherwise they stay
    // and a warning is logged.
    if (checker->stopMailCheck() != CMailPopServer::MAIL_OK || !checker->removeStoredMails())
        qWarning() << "mail check still ending: its stored mails stay";
}

int mailStartResult(int logInTest)
{
    // Maps the checker's log-in failures to the answer's codes; any other value is answered
    // unchanged.
    switch (logInTest) {
    case CMailPopServer::MAIL_NO_CONNECTION:
        return AUTOTEST_MAIL_NO_CONNECTION;
    case CMailPopServer::MAIL_NO_GREETING:
        return AUTOTEST_MAIL_NO_GREETING;
    case CMailPopServer::MAIL_REFUSED:
        return AUTOTEST_MAIL_REFUSED;
    default:
        return logInTest;
    }
}

} // namespace

void mailTestStart(AutoTestRequest& request)
{
    const Json::Value& keys = request.request;
    const QString popServer = textKey(keys, "PopServer");
    const QString user = textKey(keys, "UserName");
    const QString password = textKey(keys, "Password");
    const QString address = textKey(keys, "IPCAddress");
    const QString deviceTime = textKey(keys, "DeviceDateTime");
    const QString storePath = textKey(keys, "StorePath");
    QString downLoadPath = textKey(keys, "DownLoadPath");
    const int bDownload = AutoTestKeys::integer(keys, "bDownload").value_or(0);
    QString& answeredPath = request.state.m_strDownLoadPath;
    CMailPopServer* checker = CMailPopServer::getInstance();

    // Checks run in this order: unsafe log-in text, a check running for another session, then the
    // folders; the first refusal is answered with the path the state already holds.
    int refused = AUTOTEST_OK;
    if (breaksTheCommandLine(user) || breaksTheCommandLine(password))
        refused = AUTOTEST_BAD_REQUEST;
    else if (checker->isRunning() && ownedByAnother(checker->getSessionId(), request))
        refused = AUTOTEST_MAIL_RUNNING;
    else
        refused = prepareFolders(request, storePath, downLoadPath, QStringLiteral("/EmailTest"),
                                 bDownload != 0);
    if (refused != AUTOTEST_OK) {
        request.setRet(refused);
        request.answer["DownLoadPath"] = answeredPath.toStdString();
        return;
    }
    // From here a failed fresh start answers an empty path; only a started check with bDownload
    // set fills it again.
    answeredPath.clear();
    // setStopCopy gets true when store and download folders are the same.
    const bool sameFolders = storePath == downLoadPath;

    // A check that runs for this session or for nobody is not restarted: it takes the new start
    // time, folders and copy setting, and the answer is AUTOTEST_MAIL_RUNNING.
    if (checker->isRunning()) {
        checker->setStartTime(deviceTime);
        checker->setPaths(storePath, downLoadPath);
        checker->setStopCopy(sameFolders);
        if (bDownload != 0)
            answeredPath = downLoadPath;
        request.setRet(AUTOTEST_MAIL_RUNNING);
        request.answer["DownLoadPath"] = answeredPath.toStdString();
        return;
    }

    POP_SERVER_CFG cfg;
    cfg.bDownload = bDownload;
    setCfgText(cfg.host, popServer.toLocal8Bit());
    setCfgText(cfg.user, user.toLocal8Bit());
    setCfgText(cfg.password, password.toLocal8Bit());
    setCfgText(cfg.StorePath, storePath.toLocal8Bit());
    setCfgText(cfg.DownLoadPath, downLoadPath.toLocal8Bit());
    setCfgText(cfg.IPCAddress, address.toLocal8Bit());

    // A fresh checker; the earlier one's end and the new one's log-in test may each take
    // seconds, and run off the server's thread.
    CMailPopServer* earlier = CMailPopServer::takeInstance();
    checker = CMailPopServer::getInstance();
    // Until its start succeeds the new checker belongs to nobody, so alarmMailCheck refuses every
    // session meanwhile.
    checker->setSessionId(-1);
    checker->setConfig(cfg, 0, request.pServer);
    // Set by the off-thread function, read by the finishing one on the server's thread.
    const auto started = std::make_shared<bool>(false);
    const std::weak_ptr<AutoTestState> session = request.stateHandle;
    const int nSessionID = request.nSessionID;
    request.answerOffThread(
        [earlier, checker, started](Json::Value& answer) {
            if (earlier)
                earlier->endCheck();
            const int logIn = checker->OPMailTest();
            // A negative log-in result is a failure mapped by mailStartResult; a non-zero
            // startMailCheck result is answered as it is.
            if (logIn < 0)
                answer["Ret"] = mailStartResult(logIn);
            else if (const int result = checker->startMailCheck(); result != 0)
                answer["Ret"] = result;
            else
                *started = true;
        },
        [=](AutoTestReply& reply) {
            // Deleted only here, after its endCheck has returned off the thread.
            delete earlier;
            // When the session has ended meanwhile, no path is stored and the answered path is
            // empty.
            const std::shared_ptr<AutoTestState> state = session.lock();
            if (*started) {
                if (bDownload != 0 && state)
                    state->m_strDownLoadPath = downLoadPath;
                checker->setStopCopy(sameFolders);
                checker->setStartTime(deviceTime);
                checker->setSessionId(nSessionID);
            }
            reply.answer()["DownLoadPath"] =
                state ? state->m_strDownLoadPath.toStdString() : std::string();
        });
}

void mailTestStop(AutoTestRequest& request)
{
    CMailPopServer* checker = CMailPopServer::getInstance();
    // The owner may stop the check, and so may any session while nobody owns it.
    if (ownedByAnother(checker->getSessionId(), request)) {
        request.setRet(AUTOTEST_MAIL_NOT_RUNNING);
        return;
    }
    request.answerOffThread([checker](Json::Value&) { stopMailCheck(checker); });
}

void ftpTestStart(AutoTestRequest& request)
{
    const Json::Value& keys = request.request;
    QString downLoadPath = textKey(keys, "DownLoadPath");
    const QString storePath = textKey(keys, "StorePath");
    const QString server = textKey(keys, "FTPServer");
    const int port = AutoTestKeys::integer(keys, "Port").value_or(kDefaultFtpPort);
    const QString user = textKey(keys, "UserName");
    const QString password = textKey(keys, "Password");
    const QString deviceTime = textKey(keys, "DeviceDateTime");
    QString& answeredPath = request.state.m_strDownLoadPath;
    const cftptest* running = cftptest::getInstance();

    int result = AUTOTEST_OK;
    // An absent "Port" is 21; 0 or 70000 is refused.
    if (port < 1 || port > 65535 || user.isEmpty() || password.isEmpty())
        result = AUTOTEST_BAD_REQUEST; // an empty account would let anyone upload
    else if (running->isStarted() && ownedByAnother(running->getSessionId(), request))
        result = AUTOTEST_FTP_START_FAILED;
    else
        result = prepareFolders(request, storePath, downLoadPath, QStringLiteral("/ftp"), false);
    if (result != AUTOTEST_OK) {
        request.setRet(result);
        request.answer["DownLoadPath"] = answeredPath.toStdString();
        return;
    }
    // The tester's pictures land below downLoadPath/ftp; that folder is stored as the session's
    // path before the start result is known.
    answeredPath = downLoadPath + QStringLiteral("/ftp");
    const QString pictureBase = answeredPath;
    // The earlier test's server ends off the server's thread (its sessions end first); then a
    // fresh tester brings a fresh FTP server.
    CFtpServer* earlier = CFtpServer::getInstance();
    const int nSessionID = request.nSessionID;
    request.answerOffThread(
        [earlier](Json::Value&) { earlier->stopServer(); },
        [=](AutoTestReply& reply) {
            // The old tester is destroyed only after its server stopped off the thread;
            // startTest's result becomes the answer's Ret.
            cftptest::destroyInstance();
            cftptest* tester = cftptest::getInstance();
            // The owner is set before startTest, so even a failed start belongs to this session.
            tester->setSessionId(nSessionID);
            reply.setRet(tester->startTest(user, password, server, port, pictureBase,
                                           storePath + QStringLiteral("/ftp"), deviceTime));
            reply.answer()["DownLoadPath"] = pictureBase.toStdString();
        });
}

void ftpTestStop(AutoTestRequest& request)
{
    cftptest* tester = cftptest::getInstance();
    // The same ownership rule as mailTestStop: the owner, or anyone while nobody owns it.
    if (ownedByAnother(tester->getSessionId(), request)) {
        request.setRet(AUTOTEST_FTP_NOT_STARTED);
        return;
    }
    CFtpServer* ftpServer = CFtpServer::getInstance();
    request.answerOffThread(
        [ftpServer](Json::Value&) {
            ftpServer->stopServer(); // its sessions end first
            ftpServer->removeStoredFiles();
        },
        [tester](AutoTestReply&) {
            // The tester stops on the server's thread only after its FTP server stopped and its
            // stored files were removed.
            tester->stopTest();
            tester->setSessionId(-1); // a stopped test belongs to nobody
        });
}

void ftpPictureCheck(AutoTestRequest& request)
{
    const QString dateTime = textKey(request.request, "DateTime");
    const QString address = textKey(request.request, "IPCAddress");
    cftptest* tester = cftptest::getInstance();
    // Only a started test may be checked, and only by its owner.
    if (!tester->isStarted() || tester->getSessionId() != request.nSessionID) {
        request.setRet(AUTOTEST_FTP_NOT_STARTED);
        return;
    }
    // StopCopy changes the tester only when the request carries it.
    if (const auto stopCopy = AutoTestKeys::boolean(request.request, "StopCopy"))
        tester->setStopCopy(*stopCopy);
    const int count = tester->checkPicture(address, dateTime);
    // For example a count of 3 is answered as num 3; 0, a negative value or 402005 goes out as the
    // Ret instead.
    if (count >= kPictureCheckFailures || count < 1) {
        request.setRet(count);
        return;
    }
    request.answer["num"] = count;
    // PicPath and OriginPath both carry the tester's picture path.
    request.answer["PicPath"] = tester->getPicturePath().toStdString();
    request.answer["OriginPath"] = tester->getPicturePath().toStdString();
}

void alarmMailCheck(AutoTestRequest& request)
{
    CMailPopServer* checker = CMailPopServer::getInstance();
    if (!checker->isRunning() || checker->getSessionId() != request.nSessionID) {
        request.setRet(AUTOTEST_MAIL_NOT_RUNNING);
        return;
    }
    // lookup carries the search keys in and comes back with the file paths that the found mail
    // filled in.
    QMap<QString, QString> lookup{
        {QStringLiteral("AlarmEvent"), textKey(request.request, "AlarmEvent")},
        {QStringLiteral("DateTime"), textKey(request.request, "DateTime")}};
    if (const auto stopCopy = AutoTestKeys::boolean(request.request, "StopCopy"))
        checker->setStopCopy(*stopCopy);
    const int found = checker->findAlarmMail(lookup);
    // findAlarmMail's result is the Ret whether a mail was found or not.
    request.setRet(found);
    if (found != CMailPopServer::MAIL_FOUND)
        return;
    // Only paths that came back non-empty are answered; the others stay absent.
    for (const char* key : {"txtFilePath", "picFilePath", "OriginPath"}) {
        const QString value = lookup.value(QLatin1String(key));
        if (!value.isEmpty())
            request.answer[key] = value.toStdString();
    }
}

void endMailAndFtpTests(AutoTestLanes& lanes, QObject* server, int nSessionID)
{
    // The task runs after the session's earlier mail requests in its lane; a check that by then
    // belongs to another session, or to nobody, is left alone.
    lanes.of(AutoTestLanes::MailTest, nSessionID)
        ->run([server, nSessionID](const AutoTestLane::Ticket& ticket) {
            CMailPopServer* checker = CMailPopServer::getInstance();
            if (checker->getSessionId() != nSessionID)
                return;
            // The ticket is captured by the finishing function, so the lane stays held until the
            // owner is reset to -1 on the server's thread.
            OffThread::run(
                server, [checker] { stopMailCheck(checker); },
                [checker, ticket] { checker->setSessionId(-1); });
        });
    lanes.of(AutoTestLanes::FtpTest, nSessionID)
        ->run([server, nSessionID](const AutoTestLane::Ticket& ticket) {
            cftptest* tester = cftptest::getInstance();
            // Unlike the mail check, the FTP test is also left alone when it is not started.
            if (!tester->isStarted() || tester->getSessionId() != nSessionID)
                return;
            CFtpServer* ftpServer = CFtpServer::getInstance();
            OffThread::run(
                server, [ftpServer] { ftpServer->stopServer(); },
                [tester, ticket] {
                    tester->stopTest();
                    tester->setSessionId(-1);
                });
        });
}
