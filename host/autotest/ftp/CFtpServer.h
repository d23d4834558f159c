#pragma once

#include <atomic>
#include <memory>

#include <QByteArray>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QString>

#include "FtpSocket.h"
#include "PeerLogBudget.h"
#include "host/autotest/CreatedPaths.h"
#include "host/core/CMyThread.h"

class Client;

// The built-in FTP server to which devices under test upload their pictures: one process-wide
// instance that listens on every address, accepts up to 20 control connections, each served by
// a `Client` with a passive data port of its own from 12800 upward, and hands the path of every
// stored file to the picture callback on the thread that created the server. Anyone may
// connect, so strangers are bounded: a connection must log in within the log-in time-out,
// one that sends nothing or takes no reply for the idle time-out is closed, one peer address
// holds at most kMaxStrangersPerPeer connections that have not logged in, a newcomer to a full
// server takes the place of the oldest connection that has not logged in, and what those make
// the server log is bounded (PeerLogBudget).
class CFtpServer : public QObject
{
    Q_OBJECT
public:
    using PictureCallback = void (*)(const QByteArray& path, void* user);

    static constexpr int kDefaultPort = 21;
    static constexpr int kFirstDataPort = 12800;
    static constexpr int kMaxSessions = 20;
    static constexpr int kMaxStrangersPerPeer = 4;
    // A control connection without a command, or that takes no reply, for this long is
    // closed, as vsftpd does. ClientCfg.ini's FtpServer/IdleTimeout (seconds) sets another.
    static constexpr int kDefaultIdleTimeoutMs = 5 * 60 * 1000;
    // A control connection that has not logged in by then is closed. ClientCfg.ini's
    // FtpServer/LogInTimeout (seconds) sets another.
    static constexpr int kDefaultLogInTimeoutMs = 30 * 1000;

    static CFtpServer* getInstance();
    static void destroyInstance();

    // User name and password (local 8-bit text) that sessions created from now on expect.
    void setUserInfo(const QByteArray& user, const QByteArray& password);
    void setPictureCallback(PictureCallback callback, void* user);
    // The idle and the log-in time-out of sessions created from now on.
    void setIdleTimeout(int ms) { m_nIdleTimeoutMs = ms; }
    void setLogInTimeout(int ms) { m_nLogInTimeoutMs = ms; }
    // 1 listening; -2 no socket, -3 the port cannot be bound, -4 listen failed.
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
    int chooseDataPort() const;
    // Connections of `peer` that have not logged in (yet).
    int strangersFrom(quint32 peer) const;
    // Ends the oldest session that has not logged in; false when every session has.
    bool makeRoomForNewcomer();
    void deleteEndedSessions();
    void closeAllSessions();

    QString m_strUser;
    QString m_strPassword;
    PictureCallback m_pCallback = nullptr;
    void* m_pCallbackUser = nullptr;
    int m_nPort = kDefaultPort;
    QString m_strAddress;
    QString m_strRoot;
    std::atomic<bool> m_bStopped{true};
    CMyThread m_acceptThread;
    FtpSocket::Fd m_listenSocket;
    mutable QMutex m_mutex; // the session map, and the log-in the accept thread hands out
    QMap<int, Client*> m_sessions;
    Client* m_pLastClient = nullptr;
    std::atomic<int> m_nIdleTimeoutMs;
    std::atomic<int> m_nLogInTimeoutMs;
    PeerLogBudget m_logBudget;
    // What the sessions of every server stored or made below their roots since the last
    // removal: a test started anew makes a new server, and the earlier run's uploads must
    // still go at the next stop.
    CreatedPaths& m_created;
};
