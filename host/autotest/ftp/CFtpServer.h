#pragma once

#include <atomic>

#include <QByteArray>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QString>

#include "FtpSocket.h"
#include "PeerLogBudget.h"
#include "SessionSlots.h"
#include "host/autotest/CreatedPaths.h"
#include "host/core/CMyThread.h"

class Client;
class WaitingRoom;

// The built-in FTP server to which devices under test upload their pictures: one process-wide
// instance that listens on every address and serves up to 20 logged-in sessions, each a
// `Client` on a thread of its own with a passive data port of its own from 12800 upward, and
// hands the path of every stored file to the picture callback on the thread that created the
// server. Anyone may connect, so strangers are bounded and cost little: until it logs in a
// connection waits in the accept thread's waiting room (WaitingRoom) without a thread, and
// accepting, refusing or dropping one never waits on a peer or on another thread. A connection
// must log in within the log-in time-out; one that sends nothing or takes no reply for the idle
// time-out is closed; one peer address has at most kMaxStrangersPerPeer connections waiting;
// newcomers are refused at once (421) while every session slot is taken; and what strangers
// make the server log is bounded (PeerLogBudget).
class CFtpServer : public QObject
{
    Q_OBJECT
public:
    using PictureCallback = void (*)(const QByteArray& path, void* user);

    static constexpr int kDefaultPort = 21;
    static constexpr int kFirstDataPort = 12800;
    static constexpr int kMaxSessions = 20;
    // As many as could be served at once: devices behind one address (a router's) may all
    // come at the same moment.
    static constexpr int kMaxStrangersPerPeer = kMaxSessions;
    // A control connection without a command, or that takes no reply, for this long is
    // closed, as vsftpd does. ClientCfg.ini's FtpServer/IdleTimeout (seconds) sets another.
    static constexpr int kDefaultIdleTimeoutMs = 5 * 60 * 1000;
    // A control connection that has not logged in by then is closed. ClientCfg.ini's
    // FtpServer/LogInTimeout (seconds) sets another.
    static constexpr int kDefaultLogInTimeoutMs = 30 * 1000;

    static CFtpServer* getInstance();
    static void destroyInstance();

    // How many connections may wait for their log-in at once: a quarter of the descriptors
    // this process may open, within bounds.
    static int waitingCapacity();

    // User name and password (local 8-bit text) that sessions created from now on expect.
    void setUserInfo(const QByteArray& user, const QByteArray& password);
    void setPictureCallback(PictureCallback callback, void* user);
    // The idle and the log-in time-out of sessions created from now on.
    void setIdleTimeout(int ms) { m_nIdleTimeoutMs = ms; }
    void setLogInTimeout(int ms) { m_nLogInTimeoutMs = ms; }
    // 1 listening; -2 no socket, -3 the port cannot be bound, -4 listen failed, -5 the root
    // is not a folder of this user's own (OwnFolder).
    int startServer(const QByteArray& address, int port, const QByteArray& root);
    int stopServer();
    // Removes the files and folders the sessions stored or made, also those of servers before
    // this one (never what was there before); does nothing while the server runs.
    void removeStoredFiles();

    bool isRunning() const { return !m_bStopped; }
    int port() const { return m_nPort; }

private slots:
    void onNewPictureSave(const QString& strPicPath);

private:
    CFtpServer();
    ~CFtpServer() override;

    static void acceptThread(void* self);
    void clientAccept();
    // Accepts the connections that wait on the listening socket, into `room` or refused;
    // false when the listening socket fails.
    bool acceptNewcomers(WaitingRoom& room);
    // A session that logged in goes on on a thread of its own.
    void addSession(Client* client);
    int chooseDataPort() const;
    void deleteEndedSessions();
    void closeAllSessions();

    QString m_strUser;
    QString m_strPassword;
    PictureCallback m_pCallback = nullptr;
    void* m_pCallbackUser = nullptr;
    int m_nPort = kDefaultPort;
    QString m_strAddress;
    QString m_strRoot; // clean and absolute
    std::atomic<bool> m_bStopped{true};
    CMyThread m_acceptThread;
    FtpSocket::Fd m_listenSocket;
    mutable QMutex m_mutex;        // the session map, and the log-in the accept thread hands out
    QMap<int, Client*> m_sessions; // by data port: the sessions that logged in
    SessionSlots m_slots{kMaxSessions};
    std::atomic<int> m_nIdleTimeoutMs;
    std::atomic<int> m_nLogInTimeoutMs;
    PeerLogBudget m_logBudget;
    // What the sessions of every server stored or made below their roots since the last
    // removal: a test started anew makes a new server, and the earlier run's uploads must
    // still go at the next stop.
    CreatedPaths& m_created;
};
