#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include <QByteArray>
#include <QDeadlineTimer>
#include <QObject>
#include <QString>

#include "FtpSocket.h"
#include "host/core/CMyThread.h"

class CreatedPaths;
class PeerLogBudget;
class SessionSlots;

// One control connection of the built-in FTP server. Passive transfers only; every path stays
// inside the root folder; file commands need a log-in with the server's user name and password
// (never an empty one). Until the log-in the session has no thread: the server's accept thread
// greets it and serves what it sends without ever waiting on the peer (a reply the socket does
// not take at once ends the session), and what it makes the server log is bounded by the
// peer's log budget. A log-in takes one of the server's session slots (none free: 421) and the
// session goes on on a thread of its own. A connection is closed when it has not logged in
// within the log-in time-out, or when it sends nothing, or takes none of a reply, for the idle
// time-out.
class Client : public QObject
{
    Q_OBJECT
public:
    static constexpr int kLineBufferSize = 8192;
    static constexpr int kDataBufferSize = 64 * 1024;
    static constexpr int kMaxCredential = 127;
    static constexpr int kDataWaitMs = 30000; // for the peer's data connection and its data

    // Takes over `controlSocket`, connected from `peer` (IPv4, network order); `root` is a clean
    // absolute path. Files and folders the session
    // makes are noted in `created`; lines before the log-in go through `logBudget`; a log-in
    // takes a slot of `sessionSlots`. All three must outlive the session.
    Client(FtpSocket::Fd controlSocket, quint32 peer, const QString& root, CreatedPaths& created,
           PeerLogBudget& logBudget, SessionSlots& sessionSlots);
    ~Client() override;

    void setExpectedLogin(const QString& user, const QString& password);
    void setIdleTimeout(int ms) { m_nIdleTimeoutMs = ms; }
    void setLogInTimeout(int ms) { m_nLogInTimeoutMs = ms; }
    int dataPort() const { return m_nDataPort; }
    int controlSocket() const { return m_controlSocket.get(); }
    // The peer's IPv4 address (network order).
    quint32 peer() const { return m_nPeer; }
    bool isLoggedIn() const { return m_bLoggedIn; }

    // Before the log-in, on the accept thread. Sends the welcome; false when the session ended.
    bool greet();
    // Serves what the peer sent; the session may end, or log in (the lines after the log-in
    // wait for its thread).
    void serveWaiting();
    // Whether the peer has sent anything since the welcome.
    bool hasSpoken() const { return m_bSpoken; }
    // The log-in or the idle time-out has passed.
    bool hasWaitedTooLong() const;
    // Ends a session that has waited too long (421).
    void timeOut();
    // Ends the session to make room for another one, telling the peer so (421).
    void giveWay();
    // Closes the connection of a session that ended; its slot, if any, is free again.
    void finish();

    // After the log-in: the session goes on on its own thread with `dataPort`.
    void start(int dataPort);
    // Asks the session to end; it does within a poll slice.
    void stop() { m_bStopped = true; }
    bool isStopped() const { return m_bStopped; }
    bool isFinished() const { return !m_thread || m_thread->isFinished(); }

signals:
    void newPictureSave(QString strPicPath);

private:
    static void sessionThread(void* self);
    void ReceiveMessage();
    // Adds what arrived and serves its whole lines, up to a log-in when the session has no
    // thread yet.
    void takeReceived(const char* data, long size);
    void serveReceivedLines();
    void DealCommand(const QByteArray& line);
    bool SendRes(int waitMs);
    bool SendRes() { return SendRes(waitLimitMs()); }
    // How long a receive or a send may wait: never without a thread; the idle time-out, and
    // before the log-in no longer than the log-in time-out leaves.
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

    int m_nDataPort = 0;
    CreatedPaths& m_created;
    PeerLogBudget& m_logBudget;
    SessionSlots& m_slots;
    bool m_bHoldsSlot = false;
    int m_nIdleTimeoutMs = -1;
    int m_nLogInTimeoutMs = -1;
    QDeadlineTimer m_logInDeadline{QDeadlineTimer::Forever};
    QDeadlineTimer m_idleDeadline{QDeadlineTimer::Forever}; // while waiting for the log-in
    std::unique_ptr<CMyThread> m_thread;                    // made at the log-in
    std::atomic<bool> m_bStopped{true};
    bool m_bSpoken = false;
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
    std::vector<char> m_dataBuffer; // made at the log-in
    const QString m_strRoot;
    QString m_strCurrent;
    QString m_strExpectedUser;
    QString m_strExpectedPassword;
    bool m_bPassive = false;
};
