#pragma once

#include <atomic>
#include <chrono>
#include <vector>

#include <QByteArray>
#include <QDeadlineTimer>
#include <QObject>
#include <QString>

#include "FtpSocket.h"
#include "host/core/CMyThread.h"

class CreatedPaths;
class PeerLogBudget;

// One control connection of the built-in FTP server, served on a thread of its own. Passive
// transfers only; every path stays inside the root folder; file commands need a log-in with
// the server's user name and password (never an empty one). A connection is closed when it
// has not logged in within the log-in time-out, or when it sends nothing, or takes none of a
// reply, for the idle time-out. Until it logs in, what it makes the server log is bounded by
// the peer's log budget.
class Client : public QObject
{
    Q_OBJECT
public:
    static constexpr int kLineBufferSize = 8192;
    static constexpr int kDataBufferSize = 64 * 1024;
    static constexpr int kMaxCredential = 127;
    static constexpr int kDataWaitMs = 30000; // for the peer's data connection and its data

    // Takes over `controlSocket`; creates the root folder when it is missing. Files and folders
    // the session makes are noted in `created`; lines before the log-in go through
    // `logBudget`. Both must outlive the session.
    Client(FtpSocket::Fd controlSocket, const QString& root, int dataPort, CreatedPaths& created,
           PeerLogBudget& logBudget);
    ~Client() override;

    void setExpectedLogin(const QString& user, const QString& password);
    void setIdleTimeout(int ms) { m_nIdleTimeoutMs = ms; }
    void setLogInTimeout(int ms) { m_nLogInTimeoutMs = ms; }
    int dataPort() const { return m_nDataPort; }
    // The peer's IPv4 address (network order).
    quint32 peer() const { return m_nPeer; }
    bool isLoggedIn() const { return m_bLoggedIn; }

    void start();
    // When start() ran: sessions compare their age by it.
    std::chrono::steady_clock::time_point startedAt() const { return m_startedAt; }
    // Asks the session to end; it does within a poll slice.
    void stop() { m_bStopped = true; }
    // Ends the session to make room for a newcomer, telling the peer so (421).
    void giveWay()
    {
        m_bGaveWay = true;
        stop();
    }
    bool isStopped() const { return m_bStopped; }
    bool isFinished() const { return m_thread.isFinished(); }
    bool wait(unsigned long ms) { return m_thread.wait(ms); }

signals:
    void newPictureSave(QString strPicPath);

private:
    static void sessionThread(void* self);
    void ReceiveMessage();
    void DealCommand(const QByteArray& line);
    bool SendRes(int waitMs);
    bool SendRes() { return SendRes(waitLimitMs()); }
    // How long a receive or a send may wait: the idle time-out, and before the log-in no
    // longer than the log-in time-out leaves.
    int waitLimitMs() const;
    void log(const QString& message, const char* function);
    void refuseLongLine();
    void reply(const QByteArray& text) { m_reply = text; }

    void onUser(const QByteArray& argument);
    void onPass(const QByteArray& argument);
    void onPasv();
    void onSize(const QString& argument);
    void onCwd(const QString& argument);
    void onMkd(const QString& argument);
    void onRetr(const QString& argument);
    void onStor(const QString& argument);
    void onRest(const QByteArray& argument);

    QString resolve(const QString& argument) const;
    // Waits for the peer's data connection on the passive socket; false (nothing replied) when
    // none came from the control connection's address.
    bool acceptDataConnection();
    void closeDataSockets();
    QByteArray DataSend(const QString& path);
    // Receives the upload into `path`; the reply to the store.
    QByteArray DataRecv(const QString& path);

    const int m_nDataPort;
    CreatedPaths& m_created;
    PeerLogBudget& m_logBudget;
    int m_nIdleTimeoutMs = -1;
    int m_nLogInTimeoutMs = -1;
    QDeadlineTimer m_logInDeadline{QDeadlineTimer::Forever};
    CMyThread m_thread;
    std::atomic<bool> m_bStopped{true};
    std::atomic<bool> m_bGaveWay{false};
    std::chrono::steady_clock::time_point m_startedAt;
    FtpSocket::Fd m_controlSocket;
    const quint32 m_nPeer;
    FtpSocket::Fd m_dataListenSocket;
    FtpSocket::Fd m_dataSocket;
    QByteArray m_received; // bytes of the command line being received
    bool m_bDiscardingLine = false;
    QByteArray m_reply;
    QByteArray m_strUser;
    QByteArray m_strPassword;
    std::atomic<bool> m_bLoggedIn{false};
    std::vector<char> m_dataBuffer;
    QString m_strRoot;
    QString m_strCurrent;
    QString m_strExpectedUser;
    QString m_strExpectedPassword;
    bool m_bPassive = false;
};
