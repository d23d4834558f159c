#include "MailFtpTestRequests.h"

#include <stdexcept>

#include <QDir>
#include <QtDebug>

#include "AutoTestKeys.h"
#include "host/autotest/ftp/cftptest.h"
#include "host/autotest/mail/CMailPopServer.h"

namespace {

constexpr int kDefaultFtpPort = 21;
constexpr int kPictureCheckFailures = 402000; // checkPicture's codes start here; below: a count

// Texts of these requests: absent is empty, a whole number stands for its decimal text.
QString textKey(const Json::Value& request, const char* key)
{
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

// The store folder must be given; an empty download folder is the case folder. Both are
// made when missing.
int prepareFolders(const AutoTestRequest& request, const QString& storePath, QString& downLoadPath)
{
    if (storePath.isEmpty())
        return AUTOTEST_FOLDER_UNKNOWN;
    if (!QDir().mkpath(storePath))
        return AUTOTEST_MKDIR_FAILED;
    if (downLoadPath.isEmpty()) {
        // Without a result root the case folder would land at the top of the file system.
        if (request.state.m_strResultPath.isEmpty())
            return AUTOTEST_ROOT_UNKNOWN;
        downLoadPath = request.caseFolder();
    }
    return QDir().mkpath(downLoadPath) ? AUTOTEST_OK : AUTOTEST_MKDIR_FAILED;
}

// A log-in text that would end the POP3 command line early and start another one.
bool breaksTheCommandLine(const QString& text)
{
    return text.contains(QLatin1Char('\r')) || text.contains(QLatin1Char('\n')) ||
           text.contains(QChar(0));
}

// The mail check and the FTP test exist once per process and belong to the session that
// started them; another session's requests leave them alone.
bool ownedByAnother(int owner, const AutoTestRequest& request)
{
    return owner >= 0 && owner != request.nSessionID;
}

// Stops the check and removes what it stored, once it can no longer write.
void stopMailCheck(CMailPopServer* checker)
{
    if (checker->stopMailCheck() != CMailPopServer::MAIL_OK || !checker->removeStoredMails())
        qWarning() << "mail check still ending: its stored mails stay";
}

int mailStartResult(int logInTest)
{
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

    int refused = AUTOTEST_OK;
    if (breaksTheCommandLine(user) || breaksTheCommandLine(password))
        refused = AUTOTEST_BAD_REQUEST;
    else if (checker->isRunning() && ownedByAnother(checker->getSessionId(), request))
        refused = AUTOTEST_MAIL_RUNNING;
    else
        refused = prepareFolders(request, storePath, downLoadPath);
    if (refused != AUTOTEST_OK) {
        request.setRet(refused);
        request.answer["DownLoadPath"] = answeredPath.toStdString();
        return;
    }
    answeredPath.clear();
    const bool sameFolders = storePath == downLoadPath;

    if (checker->isRunning()) {
        checker->setStartTime(deviceTime);
        checker->setPaths(storePath, downLoadPath);
        checker->setStopCopy(sameFolders);
        if (bDownload != 0)
            answeredPath = downLoadPath;
        request.setRet(AUTOTEST_MAIL_RUNNING);
    } else {
        POP_SERVER_CFG cfg;
        cfg.bDownload = bDownload;
        setCfgText(cfg.host, popServer.toLocal8Bit());
        setCfgText(cfg.user, user.toLocal8Bit());
        setCfgText(cfg.password, password.toLocal8Bit());
        setCfgText(cfg.StorePath, storePath.toLocal8Bit());
        setCfgText(cfg.DownLoadPath, downLoadPath.toLocal8Bit());
        setCfgText(cfg.IPCAddress, address.toLocal8Bit());

        CMailPopServer::destroyInstance();
        checker = CMailPopServer::getInstance();
        checker->setSessionId(-1);
        checker->setConfig(cfg, 0, request.pServer);
        const int logIn = checker->OPMailTest();
        if (logIn < 0) {
            request.setRet(mailStartResult(logIn));
        } else if (const int started = checker->startMailCheck(); started != 0) {
            request.setRet(started);
        } else {
            if (bDownload != 0)
                answeredPath = downLoadPath;
            checker->setStopCopy(sameFolders);
            checker->setStartTime(deviceTime);
            checker->setSessionId(request.nSessionID);
        }
    }
    request.answer["DownLoadPath"] = answeredPath.toStdString();
}

void mailTestStop(AutoTestRequest& request)
{
    CMailPopServer* checker = CMailPopServer::getInstance();
    if (ownedByAnother(checker->getSessionId(), request)) {
        request.setRet(AUTOTEST_MAIL_NOT_RUNNING);
        return;
    }
    stopMailCheck(checker);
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
    if (port < 1 || port > 65535 || user.isEmpty() || password.isEmpty())
        result = AUTOTEST_BAD_REQUEST; // an empty account would let anyone upload
    else if (running->isStarted() && ownedByAnother(running->getSessionId(), request))
        result = AUTOTEST_FTP_START_FAILED;
    else
        result = prepareFolders(request, storePath, downLoadPath);
    if (result == AUTOTEST_OK) {
        answeredPath = downLoadPath + QStringLiteral("/ftp");
        cftptest::destroyInstance(); // a fresh tester brings a fresh FTP server
        cftptest* tester = cftptest::getInstance();
        tester->setSessionId(request.nSessionID);
        result = tester->startTest(user, password, server, port, answeredPath,
                                   storePath + QStringLiteral("/ftp"), deviceTime);
    }
    request.setRet(result);
    request.answer["DownLoadPath"] = answeredPath.toStdString();
}

void ftpTestStop(AutoTestRequest& request)
{
    cftptest* tester = cftptest::getInstance();
    if (ownedByAnother(tester->getSessionId(), request)) {
        request.setRet(AUTOTEST_FTP_NOT_STARTED);
        return;
    }
    if (tester->isStarted())
        tester->stopTest();
    tester->removeUploads();
    tester->setSessionId(-1); // a stopped test belongs to nobody
}

void ftpPictureCheck(AutoTestRequest& request)
{
    const QString dateTime = textKey(request.request, "DateTime");
    const QString address = textKey(request.request, "IPCAddress");
    cftptest* tester = cftptest::getInstance();
    if (!tester->isStarted() || tester->getSessionId() != request.nSessionID) {
        request.setRet(AUTOTEST_FTP_NOT_STARTED);
        return;
    }
    if (const auto stopCopy = AutoTestKeys::boolean(request.request, "StopCopy"))
        tester->setStopCopy(*stopCopy);
    const int count = tester->checkPicture(address, dateTime);
    if (count >= kPictureCheckFailures || count < 1) {
        request.setRet(count);
        return;
    }
    request.answer["num"] = count;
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
    QMap<QString, QString> lookup{
        {QStringLiteral("AlarmEvent"), textKey(request.request, "AlarmEvent")},
        {QStringLiteral("DateTime"), textKey(request.request, "DateTime")}};
    if (const auto stopCopy = AutoTestKeys::boolean(request.request, "StopCopy"))
        checker->setStopCopy(*stopCopy);
    const int found = checker->findAlarmMail(lookup);
    request.setRet(found);
    if (found != CMailPopServer::MAIL_FOUND)
        return;
    for (const char* key : {"txtFilePath", "picFilePath", "OriginPath"}) {
        const QString value = lookup.value(QLatin1String(key));
        if (!value.isEmpty())
            request.answer[key] = value.toStdString();
    }
}

void stopMailAndFtpTestsAtSessionEnd(int nSessionID)
{
    CMailPopServer* checker = CMailPopServer::getInstance();
    if (checker->getSessionId() == nSessionID) {
        stopMailCheck(checker);
        checker->setSessionId(-1);
    }
    cftptest* tester = cftptest::getInstance();
    if (tester->isStarted() && tester->getSessionId() == nSessionID) {
        tester->stopTest();
        tester->setSessionId(-1);
    }
}
