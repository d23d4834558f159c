/*
 * Runs the POP3 alarm-mail check on a CMyThread. startMailCheck resets the counters and starts
 * mailPopCheck, which reconnects through Pop3Mailbox every interval, fetches only mails numbered
 * after the first count it saw and hands each to handleMessage. Mails whose decoded text contains
 * the device's address are written as text files below StorePath, with attachments when enabled,
 * and copied to DownLoadPath unless copying was stopped. findAlarmMail searches that copy folder
 * by event and time window, and a match stops further copying. Settings are shared with the check
 * thread under m_mutex and read only as copies, and m_bStopped both ends the loop and cuts network
 * waits short.
 */
#include "CMailPopServer.h"

#include <sstream>

#include <vmime/vmime.hpp>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QTcpSocket>

#include "AlarmMailText.h"
#include "Pop3Mailbox.h"
#include "common/SaveWhole.h"
#include "common/WriteTarget.h"
#include "host/autotest/DateTimeStamp.h"
#include "host/autotest/OwnFolder.h"
#include "host/autotest/TestServiceLog.h"

namespace {

CMailPopServer* s_instance = nullptr;

// readLine(kMaxReplyLine + 1) returns at most 1024 bytes, so a reply that never ends its line is
// cut there instead of growing.
constexpr int kMaxReplyLine = 1024;
// The check loop sleeps in steps this long, so a stop is noticed within about one step between
// mailbox visits.
constexpr int kSleepStepMs = 10;

QString folderText(const char* path)
{
    return QString::fromLocal8Bit(path).replace(QLatin1Char('\\'), QLatin1Char('/'));
}

QString emailFolderOf(const char* path)
{
    return folderText(path) + QStringLiteral("/EmailTest/");
}

// The folders the check writes mails into, or reads them back from, are made when missing; one
// that another account could steer elsewhere (OwnFolder) is not used, and nothing is stored.
bool makeOwnFolder(const QString& folder, CreatedPaths* made = nullptr)
{
    // With `made` the folder is made through the record shared by every check (m_stored); without
    // it, as for the user's copy folder, through OwnFolder alone.
    if (made ? made->makeFolder(folder) : OwnFolder::make(folder))
        return true;
    testServiceLog(QStringLiteral("not stored: %1 is no folder of this user's own").arg(folder),
                   "CMailPopServer::mailPopCheck");
    return false;
}

// A file name an attachment may be written under: its last path component, nothing that
// climbs out of the folder.
QString safeAttachmentName(const QString& name)
{
    // Backslashes become '/' first, so a\b\x.pdf and ../x.pdf both reduce to x.pdf.
    const QString base =
        QFileInfo(QString(name).replace(QLatin1Char('\\'), QLatin1Char('/'))).fileName();
    if (base.isEmpty() || base == QLatin1String(".") || base == QLatin1String(".."))
        return QString();
    return base;
}

// One reply line of the raw log-in test, waiting up to `waitMs` for it.
QByteArray readReplyLine(QTcpSocket& socket, int waitMs)
{
    QDeadlineTimer deadline(waitMs);
    // Waits until a whole line or 1024 bytes are buffered; on timeout it returns whatever partial
    // bytes arrived, or an empty array.
    while (!socket.canReadLine() && socket.bytesAvailable() < kMaxReplyLine) {
        if (deadline.hasExpired() || !socket.waitForReadyRead(int(deadline.remainingTime())))
            return socket.bytesAvailable() > 0 ? socket.readAll() : QByteArray();
    }
    return socket.readLine(kMaxReplyLine + 1);
}

QByteArray communication(QTcpSocket& socket, const QByteArray& command)
{
    if (socket.write(command) != command.size())
        testServiceLog(QStringLiteral("@@@@@@@@@@@@@@ socket.write failed"),
                       "CMailPopServer::communication");
    socket.flush();
    QByteArray reply = readReplyLine(socket, CMailPopServer::kReplyWaitMs);
    // The placeholder never starts with "+OK", so a silent server counts as a refused log-in in
    // OPMailTest.
    if (reply.isEmpty())
        reply = "Receive Timeout";
    testServiceLog(QString::fromLocal8Bit(reply), "CMailPopServer::communication");
    return reply;
}

CreatedPaths& storedByEveryCheck()
{
    // One record for the process, outliving any checker that destroyInstance or takeInstance
    // removes, so a later checker can still remove the mails of an earlier one.
    static CreatedPaths paths;
    return paths;
}

} // namespace

CMailPopServer* CMailPopServer::getInstance()
{
    if (!s_instance)
        s_instance = new CMailPopServer;
    return s_instance;
}

void CMailPopServer::destroyInstance()
{
    delete takeInstance();
}

CMailPopServer* CMailPopServer::takeInstance()
{
    CMailPopServer* instance = s_instance;
    s_instance = nullptr;
    return instance;
}

CMailPopServer::CMailPopServer() : m_stored(storedByEveryCheck())
{
    m_thread.setCallback(&CMailPopServer::checkThread, this);
}

CMailPopServer::~CMailPopServer()
{
    endCheck(); // the check gives up its network waits as soon as it is stopped
}

void CMailPopServer::setConfig(const POP_SERVER_CFG& cfg, int nValue, QObject* pReceiver)
{
    QMutexLocker lock(&m_mutex);
    // Replaced whole under the lock; the check thread reads only copies made by configCopy.
    m_pCfg = std::make_unique<POP_SERVER_CFG>(cfg);
    m_nValue = nValue;
    m_pReceiver = pReceiver;
}

void CMailPopServer::setPaths(const QString& storePath, const QString& downLoadPath)
{
    QMutexLocker lock(&m_mutex);
    // Before the first setConfig there is nothing to hold the paths, and they are dropped.
    if (!m_pCfg)
        return;
    setCfgText(m_pCfg->StorePath, storePath.toLocal8Bit());
    setCfgText(m_pCfg->DownLoadPath, downLoadPath.toLocal8Bit());
}

QString CMailPopServer::getStorePath() const
{
    QMutexLocker lock(&m_mutex);
    return m_pCfg ? QString::fromLocal8Bit(m_pCfg->StorePath) : QString();
}

std::unique_ptr<POP_SERVER_CFG> CMailPopServer::configCopy() const
{
    QMutexLocker lock(&m_mutex);
    return m_pCfg ? std::make_unique<POP_SERVER_CFG>(*m_pCfg) : nullptr;
}

int CMailPopServer::startMailCheck()
{
    if (!configCopy())
        return MAIL_NO_SETTINGS;
    if (isRunning())
        return MAIL_ALREADY_RUNNING;
    // isRunning only reads m_bStopped, which the check sets itself on a log-in or TLS failure
    // while its thread may still be finishing; waiting keeps two check threads from running at
    // once.
    m_thread.wait(); // a check that stopped by itself may still be leaving
    m_nLast = 0;
    m_nCurrent = 0;
    // Cleared so that the new check's first count becomes its baseline.
    m_bBaselineTaken = false;
    // Must be false before start, or mailPopCheck would leave its loop at once.
    m_bStopped = false;
    m_thread.start();
    return MAIL_OK;
}

int CMailPopServer::stopMailCheck()
{
    if (!isRunning())
        return MAIL_OK;
    m_bStopped = true;
    // On timeout m_bStopped stays true, so the thread still ends by itself later.
    return m_thread.wait(kStopWaitMs) ? MAIL_OK : MAIL_STOP_TIMEOUT;
}

void CMailPopServer::endCheck()
{
    m_bStopped = true;
    m_thread.wait();
}

bool CMailPopServer::removeStoredMails()
{
    // Both tests are needed: m_bStopped may already be true while the thread is still writing its
    // last mail.
    if (isRunning() || m_thread.isRunning())
        return false;
    m_stored.removeAll();
    return true;
}

int CMailPopServer::OPMailTest()
{
    const char* const function = "CMailPopServer::OPMailTest";
    const std::unique_ptr<POP_SERVER_CFG> cfg = configCopy();
    if (!cfg)
        return MAIL_NO_CONNECTION;
    testServiceLog(QStringLiteral("Start connect pop server."), function);
    QTcpSocket socket;
    // Uses its own socket on the caller's thread, separate from the check thread's mailbox.
    socket.connectToHost(QString::fromLocal8Bit(cfg->host), quint16(cfg->port));
    if (!socket.waitForConnected(kConnectWaitMs)) {
        testServiceLog(QStringLiteral("pop server connection failed."), function);
        return MAIL_NO_CONNECTION;
    }
    testServiceLog(QStringLiteral("pop server connected success."), function);

    const QByteArray welcome = readReplyLine(socket, kReplyWaitMs);
    if (welcome.isEmpty())
        return MAIL_NO_GREETING;
    testServiceLog(QString::fromLocal8Bit(welcome), "CMailPopServer::readWelcome");

    // Only the answer to the mailbox query tells whether the log-in worked.
    communication(socket, QByteArray("user ") + QByteArray(cfg->user) + "\r\n");
    communication(socket, QByteArray("pass ") + QByteArray(cfg->password) + "\r\n");
    const QByteArray reply = communication(socket, "stat \r\n");
    if (reply.startsWith("+OK")) {
        testServiceLog(QStringLiteral("receive email ok."), "CMailPopServer::popCommunication");
        socket.close();
        return MAIL_OK;
    }
    testServiceLog(QStringLiteral("POP Server UserName Or Password Error."),
                   "CMailPopServer::popCommunication");
    return MAIL_REFUSED;
}

void CMailPopServer::checkThread(void* self)
{
    static_cast<CMailPopServer*>(self)->mailPopCheck();
}

void CMailPopServer::mailPopCheck()
{
    testServiceLog(QStringLiteral("mailPopCheck start."), "CMailPopServer::mailPopCheck");
    // The mailbox shares m_bStopped, so a stop also breaks off a wait inside a network exchange.
    Pop3Mailbox mailbox(m_bStopped, kReplyWaitMs);
    int elapsed = 0;
    while (!m_bStopped) {
        if (elapsed == 0)
            checkMailbox(mailbox);
        CMyThread::msleep(kSleepStepMs);
        elapsed += kSleepStepMs;
        // The interval is read again every step, so a new setting applies to the current wait.
        // With the default 3000 ms a visit comes about every 300 steps; without settings elapsed
        // resets and every step visits.
        const std::unique_ptr<POP_SERVER_CFG> cfg = configCopy();
        if (!cfg || elapsed >= cfg->interval)
            elapsed = 0;
    }
    mailbox.disconnectFromHost();
    testServiceLog(QStringLiteral("mailPopCheck exit."), "CMailPopServer::mailPopCheck");
}

void CMailPopServer::checkMailbox(Pop3Mailbox& mailbox)
{
    const std::unique_ptr<POP_SERVER_CFG> cfg = configCopy();
    if (!cfg)
        return;
    // A new connection on each visit, so the message count is asked afresh every time.
    const Pop3Mailbox::Status status = mailbox.connectToHost(
        QString::fromLocal8Bit(cfg->host), cfg->port, QString::fromLocal8Bit(cfg->user),
        QString::fromLocal8Bit(cfg->password), cfg->security);
    if (status == Pop3Mailbox::POP3_AUTH_ERROR || status == Pop3Mailbox::POP3_TLS_ERROR) {
        // Waiting longer cannot help: the check ends and says why.
        m_bStopped = true;
        emit sendCMailPopServerSig(
            0, status == Pop3Mailbox::POP3_AUTH_ERROR ? MAIL_AUTH_FAILED : MAIL_TLS_FAILED,
            mailbox.lastError());
        return;
    }
    if (status != Pop3Mailbox::POP3_OK)
        return; // the server may be back at the next interval

    const int count = mailbox.messageCount();
    // A failed count is -1 and leaves both counters as they were.
    if (count >= 0) {
        m_nCurrent = count;
        // Mails already there when the check started are never fetched, also when there
        // were none at all.
        if (!m_bBaselineTaken) {
            // A first count of 5 sets the baseline to 5 and fetches nothing; a later count of 7
            // fetches mails 6 and 7.
            m_nLast = m_nCurrent;
            m_bBaselineTaken = true;
        }
        testServiceLog(QStringLiteral("Last Mail size: %1, Current Mail size: %2")
                           .arg(m_nLast)
                           .arg(m_nCurrent),
                       "CMailPopServer::mailPopCheck");
        // A count that falls below m_nLast, say 4 after 7, fetches nothing, and m_nLast stays 7
        // until the mailbox grows past it.
        if (m_nCurrent > 0 && m_nLast < m_nCurrent) {
            for (int i = m_nLast + 1; i <= m_nCurrent && !m_bStopped; ++i) {
                const QByteArray raw = mailbox.retrieve(i);
                if (!raw.isNull())
                    handleMessage(raw);
                // Advanced even when retrieve gave nothing, so that mail is not asked for again.
                m_nLast = i;
                // A mail that did not come whole ended the connection: the next ones come
                // next time.
                if (!mailbox.isConnected())
                    break;
            }
        }
    }
    mailbox.disconnectFromHost();
}

void CMailPopServer::handleMessage(const QByteArray& raw)
{
    const std::unique_ptr<POP_SERVER_CFG> cfg = configCopy();
    if (!cfg)
        return;
    vmime::message message;
    message.parse(raw.toStdString());
    const auto body = message.getBody();
    // The body is taken from the raw bytes at vmime's parsed offset and length, still undecoded
    // and with its part headers, which is what decodeBody reads.
    const QString bodyText =
        QString::fromUtf8(raw.mid(int(body->getParsedOffset()), int(body->getParsedLength())));
    const QString text = AlarmMailText::decodeBody(bodyText);
    // A mail whose text does not contain the device's address is neither stored nor signalled.
    if (!text.contains(QString::fromLocal8Bit(cfg->IPCAddress)))
        return;
    if (!storeMailText(*cfg, text))
        return;
    // Attachments are stored only for a mail whose text was stored, and only after the signal.
    emit sendCMailPopServerSig(2, 0, text);
    storeAttachments(*cfg, raw);
}

bool CMailPopServer::storeMailText(const POP_SERVER_CFG& cfg, const QString& text)
{
    const QString name = AlarmMailText::storeNameOf(text);
    if (name.isEmpty()) {
        testServiceLog(QStringLiteral("mail not stored: its event or time is not a file name"),
                       "CMailPopServer::mailPopCheck");
        return false;
    }
    // The text file goes into the EmailTest folder below StorePath, under a name built from the
    // alarm event and time.
    const QString folder = emailFolderOf(cfg.StorePath);
    if (!makeOwnFolder(folder, &m_stored))
        return false;
    const QString path = folder + name;
    if (!storeFile(path, QIODevice::ReadWrite, text.toLocal8Bit()))
        return false;

    // No copy is made when findAlarmMail has stopped copying or when both settings hold the same
    // path text.
    const bool copy = !m_bStopCopy && qstrcmp(cfg.StorePath, cfg.DownLoadPath) != 0;
    if (copy) {
        // The copies are the user's: the check does not remove them, nor their folder.
        const QString copyFolder = emailFolderOf(cfg.DownLoadPath);
        if (!makeOwnFolder(copyFolder) || !QFile::copy(path, copyFolder + name))
            return false;
    }
    return true;
}

bool CMailPopServer::storeFile(const QString& path, QIODevice::OpenMode mode,
                               const QByteArray& data)
{
    // A file already there that no check recorded is left alone: the check overwrites only what it
    // wrote itself.
    if (QFileInfo::exists(path) && !m_stored.contains(path)) {
        testServiceLog(QStringLiteral("not stored: %1 was there before the check").arg(path),
                       "CMailPopServer::mailPopCheck");
        return false;
    }
    // Removed before opening, so the new data never mixes with an older file's longer tail.
    QFile::remove(path);
    QFile file(path);
    if (!openWriteTarget(file, mode))
        return false;
    m_stored.addFile(path);
    if (file.write(data) == data.size() && closeWhole(file))
        return true;
    // A mail or attachment cut short by a full disk is not kept (gone before the log says so).
    file.close();
    QFile::remove(path);
    testServiceLog(QStringLiteral("not stored: %1 could not be written whole").arg(path),
                   "CMailPopServer::mailPopCheck");
    return false;
}

void CMailPopServer::storeAttachments(const POP_SERVER_CFG& cfg, const QByteArray& raw)
{
    // Skipped when downloads are off or StorePath is empty.
    if (cfg.bDownload == 0 || cfg.StorePath[0] == '\0')
        return;
    auto message = vmime::make_shared<vmime::message>();
    message->parse(raw.toStdString());
    const auto attachments = vmime::attachmentHelper::findAttachmentsInMessage(message);
    if (attachments.empty())
        return;
    const QString folder = folderText(cfg.StorePath);
    if (!makeOwnFolder(folder, &m_stored))
        return;
    const bool copy = !m_bStopCopy && qstrcmp(cfg.StorePath, cfg.DownLoadPath) != 0;
    for (const auto& attachment : attachments) {
        const QString name = safeAttachmentName(
            QString::fromStdString(attachment->getName().getConvertedText(vmime::charsets::UTF_8)));
        // A name that reduces to nothing is skipped; the other attachments are still tried.
        if (name.isEmpty())
            continue;
        std::ostringstream data;
        vmime::utility::outputStreamAdapter out(data);
        attachment->getData()->extract(out);
        const std::string bytes = data.str();
        const QString path = folder + QLatin1Char('/') + name;
        // An attachment that storeFile refuses or cannot write whole is skipped and not copied.
        if (!storeFile(path, QIODevice::WriteOnly, QByteArray::fromStdString(bytes)))
            continue;
        // A failed copy ends the loop, so later attachments are neither stored nor copied.
        if (copy && !QFile::copy(path, folderText(cfg.DownLoadPath) + QLatin1Char('/') + name))
            return;
    }
}

int CMailPopServer::findAlarmMail(QMap<QString, QString>& map)
{
    const std::unique_ptr<POP_SERVER_CFG> cfg = configCopy();
    if (!cfg)
        return MAIL_NO_FOLDER;
    // Searches the copy folder below DownLoadPath. When both paths are the same, no copies are
    // made and this is the store folder itself.
    const QString folder = emailFolderOf(cfg->DownLoadPath);
    if (!makeOwnFolder(folder))
        return MAIL_NO_FOLDER;
    const QString endStamp = dateTimeStamp(map.value(QStringLiteral("DateTime")));
    // The window starts at the time given by setStartTime and ends at the request's DateTime, both
    // ends exclusive.
    const QString startStamp = dateTimeStamp(m_strStartTime);
    const QString event = map.value(QStringLiteral("AlarmEvent"));
    const QFileInfoList entries = QDir(folder).entryInfoList(
        QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const QFileInfo& entry : entries) {
        const QString name = entry.fileName();
        const QString stamp = AlarmMailText::stampOfStoreName(name);
        // Names containing Start or End are passed over; of the rest, the first match in the
        // folder's unsorted listing is returned.
        if (entry.isFile() && startStamp < stamp && stamp < endStamp &&
            !name.contains(QLatin1String("Start")) && !name.contains(QLatin1String("End")) &&
            name.contains(event)) {
            map.insert(QStringLiteral("txtFilePath"), entry.absoluteFilePath());
            map.insert(QStringLiteral("OriginPath"), QString::fromLocal8Bit(cfg->StorePath));
            // Finding the mail freezes the copies, so later mails cannot replace the one reported.
            m_bStopCopy = true;
            return MAIL_FOUND;
        }
    }
    return MAIL_NOT_FOUND;
}
