#pragma once

#include <atomic>
#include <cstring>
#include <memory>

#include <QByteArray>
#include <QFile>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QString>

#include "host/autotest/CreatedPaths.h"
#include "host/core/CMyThread.h"

class Pop3Mailbox;

// The settings of one alarm-mail check; texts are local 8-bit and NUL-terminated.
struct POP_SERVER_CFG {
    int port = 110;
    int interval = 3000; // milliseconds between two checks
    int bDownload = 0;   // non-zero: also store the attachments of kept mails
    int security = 2;    // 0 TLS from the start, 1 STARTTLS, 2 plain
    char host[64] = {};
    char user[64] = {};
    char password[64] = {};
    char StorePath[256] = {};
    char DownLoadPath[256] = {};
    char IPCAddress[32] = {};
};

// Copies `text` into a settings field, cut to fit.
template <size_t N> void setCfgText(char (&field)[N], const QByteArray& text)
{
    const size_t length = qMin(size_t(text.size()), N - 1);
    std::memcpy(field, text.constData(), length);
    field[length] = '\0';
}

// The POP3 alarm-mail check: logs in to the mailbox a device under test mails to, every
// interval fetches the mails that arrived since the check started, keeps those that name the
// device's address as text files (with their attachments) and later finds the stored mail of an
// alarm event inside a time window. The checker lives on the browser web-socket server's
// thread, whose requests run its log-in test and its ends on threads of their own, one at a
// time; the mailbox is read on a check thread of its own.
class CMailPopServer : public QObject
{
    Q_OBJECT
public:
    enum Result {
        MAIL_OK = 0,
        MAIL_NO_SETTINGS = -1,
        MAIL_ALREADY_RUNNING = -2,
        MAIL_TLS_FAILED = -4,
        MAIL_AUTH_FAILED = -5,
        MAIL_NO_CONNECTION = -6,
        MAIL_NO_GREETING = -10,
        MAIL_REFUSED = -14,
        MAIL_STOP_TIMEOUT = -17,
        MAIL_FOUND = 100,
        MAIL_NO_FOLDER = 401002,
        MAIL_NOT_FOUND = 403017,
    };
    static constexpr int kStopWaitMs = 3000;
    static constexpr int kConnectWaitMs = 3000;
    static constexpr int kReplyWaitMs = 5000;

    static CMailPopServer* getInstance();
    static void destroyInstance();
    // Hands the checker over to the caller, who deletes it; the next getInstance makes anew.
    static CMailPopServer* takeInstance();
    ~CMailPopServer() override; // stops the check and waits for its thread

    void setConfig(const POP_SERVER_CFG& cfg, int nValue, QObject* pReceiver);
    void setPaths(const QString& storePath, const QString& downLoadPath);
    int startMailCheck();
    int stopMailCheck();
    // Stops the check and waits for its thread to end, however long that takes: deleting the
    // checker then waits no more.
    void endCheck();
    bool isRunning() const { return !m_bStopped; }
    void setStartTime(const QString& startTime) { m_strStartTime = startTime; }
    void setStopCopy(bool stop) { m_bStopCopy = stop; }
    void setSessionId(int nSessionID) { m_nSessionId = nSessionID; }
    int getSessionId() const { return m_nSessionId; }
    QString getStorePath() const;
    // Removes the mails and attachments the check, and the checks before it, stored below
    // StorePath (never StorePath itself, nor files that were there before); false, removing
    // nothing, while the check thread may still write.
    bool removeStoredMails();

    // A raw POP3 log-in and mailbox query: 0, -6, -10 or -14.
    int OPMailTest();
    // Looks up the stored mail of "AlarmEvent" up to "DateTime"; 100 with "txtFilePath" and
    // "OriginPath" set, 401002 or 403017.
    int findAlarmMail(QMap<QString, QString>& map);

signals:
    // (0, -4 or -5, reason) when the check stops on a TLS or log-in failure; (2, 0, text) for
    // every stored mail.
    void sendCMailPopServerSig(int nType, int nError, QString msg);

private:
    CMailPopServer();

    static void checkThread(void* self);
    void mailPopCheck();
    void checkMailbox(Pop3Mailbox& mailbox);
    void handleMessage(const QByteArray& raw);
    bool storeMailText(const POP_SERVER_CFG& cfg, const QString& text);
    // Writes `data` anew into `path` below StorePath, opened with `mode`. False for a file the
    // check did not make itself, which is left as it is, and, with the file removed, when not
    // every byte reached the disk.
    bool storeFile(const QString& path, QIODevice::OpenMode mode, const QByteArray& data);
    void storeAttachments(const POP_SERVER_CFG& cfg, const QByteArray& raw);
    std::unique_ptr<POP_SERVER_CFG> configCopy() const;

    QString m_strStartTime;
    QPointer<QObject> m_pReceiver;
    int m_nValue = 0;
    mutable QMutex m_mutex; // the settings: changed here, read by the check thread
    std::unique_ptr<POP_SERVER_CFG> m_pCfg;
    int m_nLast = 0;
    int m_nCurrent = 0;
    bool m_bBaselineTaken = false;
    std::atomic<bool> m_bStopped{true};
    std::atomic<bool> m_bStopCopy{false};
    CMyThread m_thread;
    int m_nSessionId = -1;
    // What every check wrote below its StorePath since the last removal: a check started anew
    // makes a new checker, and the earlier check's mails must still go at the next stop.
    CreatedPaths& m_stored;
};
