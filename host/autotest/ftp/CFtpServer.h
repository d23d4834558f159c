#pragma once

#include <atomic>
#include <memory>

#include <QByteArray>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QString>

#include "FtpSocket.h"
#include "host/autotest/CreatedPaths.h"
#include "host/core/CMyThread.h"

class Client;

// The built-in FTP server to which devices under test upload their pictures: one process-wide
// instance that listens on every address, accepts up to 20 control connections, each served by
// a `Client` with a passive data port of its own from 12800 upward, and hands the path of every
// stored file to the picture callback on the thread that created the server.
class CFtpServer : public QObject
{
    Q_OBJECT
public:
    using PictureCallback = void (*)(const QByteArray& path, void* user);

    static constexpr int kDefaultPort = 21;
    static constexpr int kFirstDataPort = 12800;
    static constexpr int kMaxSessions = 20;
    // A control connection without a command for this long is closed, as vsftpd does: the
    // server listens on every address, and idle strangers must not hold all its sessions.
    static constexpr int kDefaultIdleTimeoutMs = 5 * 60 * 1000;

    static CFtpServer* getInstance();
    static void destroyInstance();

    // User name and password (local 8-bit text) that sessions created from now on expect.
    void setUserInfo(const QByteArray& user, const QByteArray& password);
    void setPictureCallback(PictureCallback callback, void* user);
    // The idle time-out of sessions created from now on.
    void setIdleTimeout(int ms) { m_nIdleTimeoutMs = ms; }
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
    std::atomic<int> m_nIdleTimeoutMs{kDefaultIdleTimeoutMs};
    // What the sessions of every server stored or made below their roots since the last
    // removal: a test started anew makes a new server, and the earlier run's uploads must
    // still go at the next stop.
    CreatedPaths& m_created;
};
