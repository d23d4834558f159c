#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QMap>
#include <QMutex>
#include <QString>
#include <QThread>
#include <QThreadPool>

#include <json/json.h>

#include "GeneralSettings.h"
#include "HttpIntake.h"
#include "OriginPolicy.h"
#include "PackageChecks.h"
#include "SessionOutbox.h"
#include "WebFolders.h"

// Sentamo's second endpoint, on plain sockets: answers CORS pre-flights, the page's HTTP
// commands ("/Cmd-WebLocalCtrl"), its static files, and web-socket sessions (at most four)
// that each get a plug-in of their own. This thread accepts and reads the requests, all at
// once as their bytes arrive, and sends the static files itself the same way; every other
// request is handled on a thread pool of its own, and each web-socket session runs on a thread
// of its own. The object itself lives on the main thread,
// where plug-in messages arrive.
class GeneralSocket : public QThread
{
    Q_OBJECT
public:
    static constexpr int kFirstPort = 54455;
    static constexpr int kLastPort = 54465;

    static GeneralSocket* getInstance();
    // Stops accepting and waits for the sessions to end. Must not run on a thread that a
    // session may be waiting for (the main thread while sessions are open).
    ~GeneralSocket() override;

signals:
    void sigNewGeneralSocketConnect(int sessionID, QString WndID, QString sdkInfo);
    void sigDestoryNamedPipe(int nSessionID);
    void sigSendGeneralSocketMsg(QByteArray msg, int nSessionID);
    void sendEmbedBrwoseWndID(QString WndName);
    void sigInitSDKInfo(QString value);
    // More than kPauseBytes wait for the session's page (`full`), or no longer: its plug-in is
    // read no more meanwhile.
    void sigPageBacklog(int nSessionID, bool full);

public slots:
    // A plug-in message; ids of the other server's sessions are not ours and are dropped.
    void onSendMsg(QByteArray msg, int nSessionID);
    // The session's plug-in did not start or has gone: the page is told and the session ends.
    void onPluginLost(int nSessionID, QString reason);
    void onPluginBacklog(int nSessionID, bool full);

protected:
    void run() override;

private:
    GeneralSocket();

    // A page request of the command path, read from its body.
    struct CtrlRequest {
        int mainType = 0;
        int subType = 0;
        int id = 0;
        bool hasId = false;
        Json::Value json;
        QByteArray text; // the body from its first "{"
    };

    // Who sent a request, as far as the server can tell: the page's origin and the client's
    // address. A session's key is changed only by the client that opened it.
    struct ClientIdentity {
        QByteArray origin;
        QHostAddress address;
        bool operator==(const ClientIdentity& other) const
        {
            return origin == other.origin && address == other.address;
        }
        // The identity as one text, for counting what a client holds.
        QByteArray key() const { return origin + ' ' + address.toString().toLatin1(); }
    };
    static ClientIdentity identityOf(int socket, const HttpRequest& request);

    // What a request asks for, by its head.
    enum class RequestKind { NotHttp, Preflight, Command, Upgrade, File };
    static RequestKind kindOf(const HttpRequest& request);

    int openListener();
    // Handles one request read by the intake, on a thread of the global pool.
    void DealClientMsg(const HttpIntake::Arrival& arrival);
    // True when the socket now belongs to a session or a task.
    // `peer` is where the client is, as judged when its connection was accepted.
    bool dispatch(int socket, PeerOwner::Peer peer, const HttpRequest& request);
    bool admits(PeerOwner::Peer peer, const HttpRequest& request) const;

    // Web-socket sessions.
    int upgradeWebSocket(int socket, PeerOwner::Peer peer, const HttpRequest& request);
    int handshake(int socket, const HttpRequest& request);
    void runSession(int socket, int nSessionID, std::shared_ptr<SessionOutbox> outbox);
    // False when the session ends at once.
    bool receive(int socket, int nSessionID, QByteArray& buffer, SessionOutbox& outbox);
    void handleFrames(int socket, int nSessionID, QByteArray& buffer, SessionOutbox& outbox);
    void handleFramesFrom(int socket, int nSessionID, const QByteArray& buffer, int& position,
                          SessionOutbox& outbox);
    void passTextOn(int socket, int nSessionID, const QByteArray& payload);
    void endSession(int socket, int nSessionID);
    QByteArray frameFor(int socket, const SessionOutbox::Message& message) const;
    std::shared_ptr<SessionOutbox> outboxOf(int nSessionID) const;

    // The command path.
    int dealWebLocalCtrl(int socket, const HttpRequest& request);
    static bool parseCtrlJson(const QByteArray& text, CtrlRequest& request);
    // Each answer is the reply body; an empty one means a key of the wrong type.
    QByteArray versionInfo(const CtrlRequest& request, bool withLogSwitch) const;
    QByteArray placeWindow(const CtrlRequest& request);
    QByteArray commandCipher(const CtrlRequest& request) const;
    QByteArray newKey(const CtrlRequest& request) const;
    bool findBrowserWindowLater(int socket, const CtrlRequest& request);
    QByteArray browserWindow(int mainType, int subType, int browseType, const QString& title);
    QByteArray keyForOwnSession(const CtrlRequest& request, const ClientIdentity& asking);
    // The session `request` of `asking` names: its "Id" when that is a session of this server,
    // else the newest session `asking` opened; -1 when none, or another client's. Called under
    // m_recordMutex.
    int ownSessionOf(const CtrlRequest& request, const ClientIdentity& asking) const;
    QByteArray sdkInfo(const CtrlRequest& request);
    QByteArray webSocketPort(const CtrlRequest& request) const;
    unsigned long GetBrowserWndID(int browseType, const QString& title) const;
    QString wndId() const;
    void setWndId(const QString& value);

    // Static files.
    // The reply the intake sends itself for a whole request of a static file; null for any
    // other request, which goes to the pool.
    std::unique_ptr<OutgoingReply> fileReplyOf(const HttpIntake::Arrival& arrival) const;
    int dealFileRequest(int socket, const HttpRequest& request);

    // Requests handed to the pool and not yet handled, and window queries under way:
    // past their bounds a request is answered at once, so that nothing piles up holding
    // connections.
    static constexpr int kMaxHandedOn = 256;
    static constexpr int kMaxWindowQueries = 16;
    std::atomic<int> m_nHandedOn{0};
    std::atomic<int> m_nWindowQueries{0};

    std::atomic<bool> m_bStop{false};
    QString m_strParentFolder;
    QString m_strAppFolder;
    std::atomic<int> m_nListenSocket{-1};
    GeneralSettings m_settings;
    unsigned char m_cmdIv[16] = {};
    mutable QMutex m_wndMutex;
    QString m_strWndID;
    OriginPolicy m_originPolicy;
    WebFolders m_webFolders;
    PackageChecks m_packageChecks;

    // A record's replacement and its session's end never overlap, so a key is never given to
    // a later session that took over the descriptor number.
    std::mutex m_recordMutex;
    QMap<int, ClientIdentity> m_sessionOwners; // session id -> who opened it; m_recordMutex

    mutable std::mutex m_outboxMutex;
    QHash<int, std::shared_ptr<SessionOutbox>> m_outboxes; // session id -> its outbox

    std::mutex m_sessionThreadsMutex;
    std::condition_variable m_sessionThreadsDone;
    int m_nSessionThreads = 0;

    // Not the global pool, which the application's end waits for without bound: a command may
    // wait there for a thread that a stop has ended (the browser web-socket server's, the
    // main one). Last, so that it ends first, while what its requests use is still there.
    QThreadPool m_requestThreads;
};
