#include "PluginServer.h"

#include <sys/socket.h>
#include <sys/stat.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QStandardPaths>
#include <QtDebug>

#include "SingleInstanceGuard.h"

namespace {

// A private folder per program name, so copies under other names keep their own servers.
QString privateServerPath()
{
    QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (runtime.isEmpty())
        runtime = QDir::tempPath();
    const QString folder =
        runtime + QLatin1Char('/') +
        SingleInstanceGuard::instanceName(QCoreApplication::applicationFilePath());
    QDir().mkpath(folder);
    ::chmod(QFile::encodeName(folder).constData(), 0700);
    return folder + QStringLiteral("/PluginServer");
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
    QLocalServer::removeServer(m_strServerName);
    if (!m_pServer->listen(m_strServerName))
        qWarning() << "plug-in server cannot listen on" << m_strServerName
                   << m_pServer->errorString();

    const QString appFolder = QCoreApplication::applicationDirPath();
    if (is64BitOS()) {
        m_strProgram = QStringLiteral("Lorimex_x64");
        m_strWorkingFolder = appFolder + QStringLiteral("/x64");
    } else {
        m_strProgram = QStringLiteral("Lorimex_x86");
        m_strWorkingFolder = appFolder;
    }
}

bool PluginServer::is64BitOS()
{
    return QSysInfo::currentCpuArchitecture().contains(QLatin1String("64"));
}

void PluginServer::onNewConnection(int nSessionID, QString WndID, QString srtSDKInfo)
{
    auto* process = new QProcess(this);
    process->setObjectName(QStringLiteral("Lorimex_%1").arg(nSessionID));
    // The plug-in's own output is for debugging only; nobody reads it here.
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    process->setWorkingDirectory(m_strWorkingFolder);
    process->start(
        m_strWorkingFolder + QLatin1Char('/') + m_strProgram,
        {QString::number(nSessionID), m_strServerName, m_strWorkingFolder, WndID, srtSDKInfo});

    QLocalSocket* socket = waitForPlugin(process);
    if (!socket) {
        qWarning() << "plug-in of session" << nSessionID << "did not connect";
        process->kill();
        process->deleteLater();
        return;
    }
    connect(process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), process,
            &QObject::deleteLater);

    dropLink(nSessionID);
    auto link = std::make_shared<Link>();
    link->socket = socket;
    m_links.insert(nSessionID, link);
    connect(socket, &QLocalSocket::readyRead, this,
            [this, nSessionID, socket] { onPluginReadyRead(nSessionID, socket); });
    if (socket->bytesAvailable() > 0)
        onPluginReadyRead(nSessionID, socket);
}

// Blocks the main thread until the started process itself connects. Connections from any
// other process (a late plug-in of an earlier session, a stranger) are closed unheard.
QLocalSocket* PluginServer::waitForPlugin(QProcess* process)
{
    if (!process->waitForStarted(kConnectTimeoutMs))
        return nullptr;
    const qint64 pid = process->processId();
    QDeadlineTimer deadline(kConnectTimeoutMs);
    while (!deadline.hasExpired() && process->state() == QProcess::Running) {
        if (!m_pServer->hasPendingConnections())
            m_pServer->waitForNewConnection(int(qMin<qint64>(100, deadline.remainingTime())));
        while (QLocalSocket* socket = m_pServer->nextPendingConnection()) {
            if (peerProcessId(socket) == pid)
                return socket;
            qWarning() << "closed a local connection from process" << peerProcessId(socket);
            socket->abort();
            socket->deleteLater();
        }
    }
    return nullptr;
}

void PluginServer::onPluginReadyRead(int nSessionID, QLocalSocket* socket)
{
    const auto link = m_links.value(nSessionID);
    if (!link || link->socket != socket)
        return;
    QList<QByteArray> payloads;
    const PipeFrameReader::Status status = link->reader.feed(socket->readAll(), payloads);
    for (const QByteArray& payload : payloads) {
        emit sendWebsocketMsgSig(payload, nSessionID);
        emit sendMsg(payload, nSessionID);
    }
    if (status != PipeFrameReader::Status::Ok) {
        qWarning() << "plug-in of session" << nSessionID
                   << "sent a malformed frame header; its link is closed";
        dropLink(nSessionID);
    }
}

void PluginServer::onRecvWebsocketMsg(QByteArray msg, int nSessionID)
{
    const auto link = m_links.value(nSessionID);
    if (!link)
        return;
    const QByteArray frame = encodePipeFrame(msg);
    if (frame.isEmpty()) {
        qWarning() << "message of session" << nSessionID << "is too long for the plug-in link";
        return;
    }
    link->socket->write(frame);
}

void PluginServer::dropLink(int nSessionID)
{
    const auto link = m_links.take(nSessionID);
    if (!link)
        return;
    link->socket->disconnect(this);
    link->socket->close();
    link->socket->deleteLater();
}

void PluginServer::onDisconnectWebsocket(int nSessionID)
{
    dropLink(nSessionID);
}

void PluginServer::onClosePipe(int nSessionID)
{
    const QString name = QStringLiteral("Lorimex_%1").arg(nSessionID);
    for (QProcess* process : findChildren<QProcess*>(name, Qt::FindDirectChildrenOnly))
        process->kill();
    dropLink(nSessionID);
}
