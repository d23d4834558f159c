#pragma once

#include <QHash>
#include <QObject>
#include <QString>

class PluginLink;
class QLocalServer;
class QLocalSocket;
class QProcess;
class QThread;

// Sentamo's side of the link to the video plug-in: one Lorimex process per browser session,
// connected back over a local socket that carries PipeFrames both ways. Lives on the main
// thread and never waits there: a starting plug-in is met when it connects, and the page's
// messages wait for it meanwhile. A browser web-socket session's link is handed to that
// server's thread once connected, so its messages never cross to the main thread.
class PluginServer : public QObject
{
    Q_OBJECT
public:
    static PluginServer* getInstance();

    // The local server's address handed to the plug-in: a socket in a folder of the user's
    // own (PrivateFolder), so that only this user's processes can reach it.
    QString serverName() const { return m_strServerName; }

    static bool is64BitOS();

    // Where the links of sessions started by onNewBrowserConnection go once connected.
    void handBrowserLinksTo(QThread* thread) { m_pBrowserThread = thread; }

    // How long a starting plug-in has to connect.
    static constexpr int kConnectTimeoutMs = 10000;

signals:
    void sendWebsocketMsgSig(QByteArray msg, int nSessionID);
    void sendMsg(QByteArray msg, int nSessionID);
    // The session's plug-in did not start, or its link closed while the session was open;
    // `reason` says which, in a few words for the page.
    void pluginLostSig(int nSessionID, QString reason);
    // A browser session's plug-in has connected: `link` now belongs to the browser thread.
    void browserLinkUpSig(int nSessionID, PluginLink* link);
    // A message for a plug-in whose link is not here: a browser session's, on the browser
    // thread (which ignores ids that are not its own).
    void browserPluginMsgSig(QByteArray msg, int nSessionID);
    // A hand-made-server session's plug-in has more than kPauseBytes waiting for it (`full`),
    // or no longer.
    void pluginBacklogSig(int nSessionID, bool full);

public slots:
    void onNewConnection(int nSessionID, QString WndID, QString srtSDKInfo);
    void onNewBrowserConnection(int nSessionID, QString WndID, QString srtSDKInfo);
    void onRecvWebsocketMsg(QByteArray msg, int nSessionID);
    void onDisconnectWebsocket(int nSessionID);
    void onClosePipe(int nSessionID);
    // A hand-made-server session's page has more than kPauseBytes waiting for it (`full`), or
    // no longer: its plug-in is read no more meanwhile.
    void onPageBacklog(int nSessionID, bool full);

private:
    PluginServer();

    // A plug-in started and not yet connected, with the page's messages that wait for it.
    struct Starting {
        QProcess* process = nullptr;
        QList<QByteArray> waiting;
        qint64 waitingBytes = 0;
        QString sdkInfoFile;   // removed once the plug-in connected or failed to
        bool handOver = false; // to the browser thread
    };

    void listen();
    void startPlugin(int nSessionID, const QString& WndID, const QString& sdkInfo, bool handOver);
    void onPluginConnecting();
    void linkUp(int nSessionID, QLocalSocket* socket);
    void startFailed(int nSessionID, QProcess* process, const QString& reason);
    static void removeSdkInfoFile(const Starting& starting);
    void abandonStart(int nSessionID);
    static void endProcess(QProcess* process);
    void loseLink(int nSessionID, const QString& reason);
    // Kills the session's plug-in process and closes its link.
    void endPlugin(int nSessionID);
    void dropLink(int nSessionID);

    QString m_strServerName;
    QLocalServer* m_pServer = nullptr;
    QHash<int, Starting> m_starting;
    QHash<int, PluginLink*> m_links; // of the hand-made server's sessions
    QThread* m_pBrowserThread = nullptr;
    QString m_strProgram;
    QString m_strWorkingFolder;
};
