#pragma once

#include <memory>

#include <QHash>
#include <QObject>
#include <QPair>
#include <QString>

#include "CUserLoginInfo.h"
#include "OriginPolicy.h"
#include "host/autotest/requests/AutoTestSessions.h"

class GatedTcpServer;
class PluginLink;
class PluginSessions;
class QTcpSocket;
class QThread;
class WebSocketConnection;

// The web page's web-socket endpoint on the loopback address. Each connection is a session
// with its own plug-in process; page text goes to the plug-in (or to the host's own firmware
// and test handlers) and the plug-in's answers and events come back, encrypted once the
// session has a key. Runs on a thread of its own, where every connection's socket lives and,
// once its plug-in has connected, the session's plug-in link too.
class WebSocketServerThread : public QObject
{
    Q_OBJECT
public:
    static constexpr int kFirstPort = 54466;
    static constexpr int kLastPort = 54475;

    // Throws std::runtime_error("create websocket server fail") when no port is free.
    static WebSocketServerThread* getInstance();

    quint16 port() const;

    // Sends `text` to the session's page as it is, never encrypted.
    void sendPlainText(int nSessionID, const QByteArray& text);

signals:
    void disconnectWebsocketSig(int nSessionID);
    // The session's plug-in broke its link: the plug-in link ends its process.
    void endPluginSig(int nSessionID);
    void newConnectionSig(int nSessionID, QString WndID, QString sdkInfo);

public slots:
    void onSendMsg(QByteArray msg, int nSessionID);
    void onEmbedBrwoseWndID(QString strWndName);
    void onInitSDKInfo(QString value);
    // The session's plug-in did not start or has gone: its page is told by the close code.
    void onPluginLost(int nSessionID, QString reason);
    // The session's plug-in has connected; its link is this thread's from now on.
    void onPluginLinkUp(int nSessionID, PluginLink* link);
    // A message for the session's plug-in from elsewhere than its page.
    void onSendToPlugin(QByteArray msg, int nSessionID);

private:
    WebSocketServerThread();

    // `peer` is where the client is, as judged when its connection was accepted.
    void onNewConnection(QTcpSocket* socket, PeerOwner::Peer peer);
    void onSessionOpened(WebSocketConnection* connection);
    void onTextMessage(int nSessionID, const QByteArray& text);
    // To the session's plug-in; a message too long for the link gets its failure answer here.
    void sendToPlugin(int nSessionID, const QByteArray& message);
    // To the session's page, encrypted when the session is.
    void sendToPage(int nSessionID, const QByteArray& msg);
    void onSessionDisconnected(int nSessionID);
    // Reads from the session's page and plug-in only while what waits for their readers is
    // below the pause mark: a page that floods or stops reading fills its own buffers.
    void updateFlow(int nSessionID);
    void onMainMsgDiyFirmware(const QByteArray& msg, int nSessionID);
    void onMainMsgAutoTest(const QByteArray& msg, int nSessionID);

    AutoTestSessions m_autoTests; // each session's automatic tests
    GatedTcpServer* m_pServer = nullptr;
    PluginSessions* m_pPlugins = nullptr;
    QThread* m_pThread = nullptr;
    OriginPolicy m_originPolicy;
    QHash<int, WebSocketConnection*> m_sockets;
    QHash<int, QPair<QString, QString>> m_pendingStart; // session id -> (WndID, SDK info)
    QHash<int, qint64> m_choosers;                      // session id -> chooser process id
    QHash<int, std::shared_ptr<CUserLoginInfo>> m_encryption;
};
