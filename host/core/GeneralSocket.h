#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>

#include <QByteArray>
#include <QMutex>
#include <QString>
#include <QThread>

#include <json/json.h>

#include "GeneralSettings.h"
#include "OriginPolicy.h"
#include "WebFolders.h"

struct HttpRequest;

// Sentamo's second endpoint, on plain sockets: answers CORS pre-flights, the page's HTTP
// commands ("/Cmd-WebLocalCtrl"), its static files, and web-socket sessions (at most four)
// that each get a plug-in of their own. HTTP is handled one request at a time on this thread;
// each web-socket session runs on a thread of its own. The object itself lives on the main
// thread, where plug-in messages arrive.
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

    // One frame to a session's socket; a text is encrypted when the session has a key. The
    // bytes sent, or -1.
    qint64 sendFrame(int socket, const QByteArray& text, int opcode);

signals:
    void sigNewGeneralSocketConnect(int sessionID, QString WndID, QString sdkInfo);
    void sigDestoryNamedPipe(int nSessionID);
    void sigSendGeneralSocketMsg(QByteArray msg, int nSessionID);
    void sendEmbedBrwoseWndID(QString WndName);
    void sigInitSDKInfo(QString value);

public slots:
    // A plug-in message; ids of the other server's sessions are not ours and are dropped.
    void onSendMsg(QByteArray msg, int nSessionID);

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

    int openListener();
    void DealClientMsg(int socket);
    // True when the socket now belongs to a session or a task.
    bool dispatch(int socket, const HttpRequest& request);

    // Web-socket sessions.
    int upgradeWebSocket(int socket, const HttpRequest& request);
    int handshake(int socket, const HttpRequest& request);
    void runSession(int socket, int nSessionID);
    bool handleFrames(int socket, int nSessionID, QByteArray& buffer);
    void passTextOn(int socket, int nSessionID, const QByteArray& payload);
    void endSession(int socket, int nSessionID);
    qint64 writeFrame(int socket, const QByteArray& text, int opcode);

    // The command path.
    int dealWebLocalCtrl(int socket, const HttpRequest& request);
    static bool parseCtrlJson(const QByteArray& text, CtrlRequest& request);
    // Each answer is the reply body; an empty one means a key of the wrong type.
    QByteArray versionInfo(const CtrlRequest& request, bool withLogSwitch) const;
    QByteArray placeWindow(const CtrlRequest& request);
    QByteArray commandCipher(const CtrlRequest& request) const;
    QByteArray newKey(const CtrlRequest& request) const;
    QByteArray browserWindow(const CtrlRequest& request);
    QByteArray keyForNewestSession(const CtrlRequest& request);
    QByteArray sdkInfo(const CtrlRequest& request);
    QByteArray webSocketPort(const CtrlRequest& request) const;
    unsigned long GetBrowserWndID(int browseType, const QString& title) const;
    QString wndId() const;
    void setWndId(const QString& value);

    // Static files.
    int dealFileRequest(int socket, const HttpRequest& request);

    std::atomic<bool> m_bStop{false};
    QString m_strParentFolder;
    QString m_strAppFolder;
    std::atomic<int> m_nListenSocket{-1};
    GeneralSettings m_settings;
    unsigned char m_cmdIv[16] = {};
    std::atomic<int> m_nCurrentSessionId{-1};
    mutable QMutex m_wndMutex;
    QString m_strWndID;
    OriginPolicy m_originPolicy;
    WebFolders m_webFolders;

    // Frames to a session, its record's replacement and its socket's close never overlap, so
    // a closed descriptor number is never written to after another connection took it.
    std::mutex m_sendMutex;

    std::mutex m_sessionThreadsMutex;
    std::condition_variable m_sessionThreadsDone;
    int m_nSessionThreads = 0;
};
