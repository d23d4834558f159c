#include "PluginServer.h"

#include <sys/socket.h>

#include <QCoreApplication>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryFile>
#include <QTimer>
#include <QtDebug>

#include "PluginLink.h"
#include "PrivateFolder.h"
#include "SendLimits.h"
#include "SingleInstanceGuard.h"
#include "common/SaveWhole.h"

namespace {

// A private folder per program name, so copies under other names keep their own servers.
QString privateServerPath()
{
    const QString folder = PrivateFolder::make(
        SingleInstanceGuard::instanceName(QCoreApplication::applicationFilePath()));
    return folder + QStringLiteral("/PluginServer");
}

// The device-library settings carry the page's account and user data: the plug-in gets them in
// a file only this user can read, in the private folder beside the server, never on its
// command line. Empty when there are none or the file could not be written.
QString writeSdkInfoFile(const QString& folder, const QString& sdkInfo)
{
    if (sdkInfo.isEmpty())
        return QString();
    QTemporaryFile file(folder + QStringLiteral("/SdkInfo_XXXXXX"));
    file.setAutoRemove(false);
    const QByteArray text = sdkInfo.toUtf8();
    if (!file.open() || file.write(text) != text.size() || !closeWhole(file)) {
        qWarning() << "device-library settings not written for the plug-in";
        file.remove();
        return QString();
    }
    return file.fileName();
}

qint64 peerProcessId(const QLocalSocket* socket)
{
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (::getsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &credentials,
                     &size) != 0)
        return -1;
    return credentials.pid;
}

} // namespace

PluginServer* PluginServer::getInstance()
{
    static PluginServer* instance = new PluginServer;
    return instance;
}

PluginServer::PluginServer()
{
    m_strServerName = privateServerPath();
    m_pServer = new QLocalServer(this);
    m_pServer->setSocketOptions(QLocalServer::UserAccessOption);
    listen();
    connect(m_pServer, &QLocalServer::newConnection, this, &PluginServer::onPluginConnecting);

    const QString appFolder = QCoreApplication::applicationDirPath();
    if (is64BitOS()) {
        m_strProgram = QStringLiteral("Lorimex_x64");
        m_strWorkingFolder = appFolder + QStringLiteral("/x64");
    } else {
        m_strProgram = QStringLiteral("Lorimex_x86");
        m_strWorkingFolder = appFolder;
    }
}

void PluginServer::listen()
{
    m_pServer->close();
    QLocalServer::removeServer(m_strServerName);
    if (!m_pServer->listen(m_strServerName))
        qWarning() << "plug-in server cannot listen on" << m_strServerName
                   << m_pServer->errorString();
}

bool PluginServer::is64BitOS()
{
    return QSysInfo::currentCpuArchitecture().contains(QLatin1String("64"));
}

void PluginServer::onNewConnection(int nSessionID, QString WndID, QString srtSDKInfo)
{
    startPlugin(nSessionID, WndID, srtSDKInfo, false);
}

void PluginServer::onNewBrowserConnection(int nSessionID, QString WndID, QString srtSDKInfo)
{
    startPlugin(nSessionID, WndID, srtSDKInfo, m_pBrowserThread != nullptr);
}

void PluginServer::startPlugin(int nSessionID, const QString& WndID, const QString& sdkInfo,
                               bool handOver)
{
    // Qt closes the local server's socket for good when an accept fails, as it does when
    // descriptors run out for a moment, and removes its file, yet goes on calling it
    // listening: the next plug-in would find nobody to connect to.
    if (!m_pServer->isListening() || !QFileInfo::exists(m_strServerName))
        listen();
    auto* process = new QProcess(this);
    process->setObjectName(QStringLiteral("Lorimex_%1").arg(nSessionID));
    // The plug-in's own output is for debugging only; nobody reads it here.
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    process->setWorkingDirectory(m_strWorkingFolder);

    abandonStart(nSessionID);
    const QString sdkInfoFile = writeSdkInfoFile(QFileInfo(m_strServerName).path(), sdkInfo);
    m_starting.insert(nSessionID, Starting{process, {}, 0, sdkInfoFile, handOver});
    connect(process, &QProcess::errorOccurred, this,
            [this, nSessionID, process](QProcess::ProcessError error) {
                if (error == QProcess::FailedToStart)
                    startFailed(nSessionID, process, QStringLiteral("plug-in did not start"));
            });
    connect(process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
            [this, nSessionID, process] {
                startFailed(nSessionID, process, QStringLiteral("plug-in ended at its start"));
                process->deleteLater();
            });
    QTimer::singleShot(kConnectTimeoutMs, process, [this, nSessionID, process] {
        startFailed(nSessionID, process, QStringLiteral("plug-in did not connect"));
    });
    process->start(
        m_strWorkingFolder + QLatin1Char('/') + m_strProgram,
        {QString::number(nSessionID), m_strServerName, m_strWorkingFolder, WndID, sdkInfoFile});
}

// Only the processes started here may connect, each as its own session's plug-in; connections
// from any other process (a stranger, a plug-in given up on) are closed unheard.
void PluginServer::onPluginConnecting()
{
    while (QLocalSocket* socket = m_pServer->nextPendingConnection()) {
        const qint64 pid = peerProcessId(socket);
        int session = -1;
        for (auto it = m_starting.cbegin(); it != m_starting.cend() && session < 0; ++it)
            if (it.value().process->processId() == pid)
                session = it.key();
        if (session < 0) {
            qWarning() << "closed a local connection from process" << pid;
            socket->abort();
            socket->deleteLater();
            continue;
        }
        linkUp(session, socket);
    }
}

void PluginServer::linkUp(int nSessionID, QLocalSocket* socket)
{
    const Starting starting = m_starting.take(nSessionID);
    removeSdkInfoFile(starting);
    dropLink(nSessionID);
    auto* link = new PluginLink(socket);
    if (starting.handOver) {
        // The page's messages waited on that thread; they follow once it has the link.
        link->moveToThread(m_pBrowserThread);
        emit browserLinkUpSig(nSessionID, link);
        return;
    }
    m_links.insert(nSessionID, link);
    connect(link, &PluginLink::messageReceived, this,
            [this, nSessionID](const QByteArray& payload) {
                emit sendWebsocketMsgSig(payload, nSessionID);
                emit sendMsg(payload, nSessionID);
            });
    connect(link, &PluginLink::lost, this,
            [this, nSessionID](const QString& reason) { loseLink(nSessionID, reason); });
    connect(link, &PluginLink::filled, this,
            [this, nSessionID] { emit pluginBacklogSig(nSessionID, true); });
    connect(link, &PluginLink::drained, this,
            [this, nSessionID] { emit pluginBacklogSig(nSessionID, false); });
    for (const QByteArray& message : starting.waiting)
        link->send(message);
    link->readPending();
}

void PluginServer::startFailed(int nSessionID, QProcess* process, const QString& reason)
{
    const auto it = m_starting.find(nSessionID);
    if (it == m_starting.end() || it.value().process != process)
        return; // it connected, or its session ended before
    removeSdkInfoFile(it.value());
    m_starting.erase(it);
    qWarning() << "plug-in of session" << nSessionID << ":" << reason;
    endProcess(process);
    emit pluginLostSig(nSessionID, reason);
}

// The session ended before its plug-in connected.
void PluginServer::abandonStart(int nSessionID)
{
    const Starting starting = m_starting.take(nSessionID);
    removeSdkInfoFile(starting);
    if (starting.process)
        endProcess(starting.process);
}

// A plug-in reads its settings before it connects; one that never connects gets none.
void PluginServer::removeSdkInfoFile(const Starting& starting)
{
    if (!starting.sdkInfoFile.isEmpty())
        QFile::remove(starting.sdkInfoFile);
}

// A running process is released by its own "finished" notification.
void PluginServer::endProcess(QProcess* process)
{
    if (process->state() == QProcess::NotRunning)
        process->deleteLater();
    else
        process->kill();
}

// A plug-in that breaks the framing or stops reading may never notice its link closing either,
// so it is ended as well.
void PluginServer::loseLink(int nSessionID, const QString& reason)
{
    qWarning() << "plug-in of session" << nSessionID << ":" << reason << "; it is ended";
    endPlugin(nSessionID);
    emit pluginLostSig(nSessionID, reason);
}

void PluginServer::onRecvWebsocketMsg(QByteArray msg, int nSessionID)
{
    const auto starting = m_starting.find(nSessionID);
    if (starting != m_starting.end() && !starting->handOver) {
        starting->waitingBytes += msg.size();
        starting->waiting << msg;
        if (starting->waitingBytes > kMaxQueuedBytes)
            startFailed(nSessionID, starting->process,
                        QStringLiteral("too many messages before the plug-in started"));
        return;
    }
    if (PluginLink* link = m_links.value(nSessionID))
        link->send(msg);
    else
        emit browserPluginMsgSig(msg, nSessionID);
}

void PluginServer::dropLink(int nSessionID)
{
    PluginLink* link = m_links.take(nSessionID);
    if (!link)
        return;
    link->close();
    link->deleteLater();
}

void PluginServer::onDisconnectWebsocket(int nSessionID)
{
    abandonStart(nSessionID);
    dropLink(nSessionID);
}

void PluginServer::onClosePipe(int nSessionID)
{
    abandonStart(nSessionID);
    endPlugin(nSessionID);
}

void PluginServer::onPageBacklog(int nSessionID, bool full)
{
    if (PluginLink* link = m_links.value(nSessionID))
        link->setReadingPaused(full);
}

void PluginServer::endPlugin(int nSessionID)
{
    const QString name = QStringLiteral("Lorimex_%1").arg(nSessionID);
    for (QProcess* process : findChildren<QProcess*>(name, Qt::FindDirectChildrenOnly))
        process->kill();
    dropLink(nSessionID);
}
