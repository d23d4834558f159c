#include "CFtpServer.h"

#include <climits>

#include <QCoreApplication>
#include <QMutexLocker>
#include <QSettings>

#include "FtpClient.h"
#include "host/autotest/TestServiceLog.h"

namespace {

CFtpServer* s_instance = nullptr;

// The account a device logs in with until the test sets its own; a setting, not a constant.
QString defaultLogin(const char* key)
{
    const QSettings settings(QCoreApplication::applicationDirPath() +
                                 QStringLiteral("/ClientCfg.ini"),
                             QSettings::IniFormat);
    return settings.value(QLatin1String(key), QStringLiteral("ovlak")).toString();
}

CreatedPaths& storedByEveryServer()
{
    static CreatedPaths paths;
    return paths;
}

// A time-out in ClientCfg.ini, given in seconds; `fallbackMs` when it is absent or not above 0.
int settingMs(const char* key, int fallbackMs)
{
    const QSettings settings(QCoreApplication::applicationDirPath() +
                                 QStringLiteral("/ClientCfg.ini"),
                             QSettings::IniFormat);
    bool ok = false;
    const int seconds = settings.value(QLatin1String(key)).toInt(&ok);
    return ok && seconds > 0 && seconds <= INT_MAX / 1000 ? seconds * 1000 : fallbackMs;
}

} // namespace

CFtpServer* CFtpServer::getInstance()
{
    if (!s_instance)
        s_instance = new CFtpServer;
    return s_instance;
}

void CFtpServer::destroyInstance()
{
    delete s_instance;
    s_instance = nullptr;
}

CFtpServer::CFtpServer()
    : m_strUser(defaultLogin("FtpServer/UserName")),
      m_strPassword(defaultLogin("FtpServer/Password")),
      m_nIdleTimeoutMs(settingMs("FtpServer/IdleTimeout", kDefaultIdleTimeoutMs)),
      m_nLogInTimeoutMs(settingMs("FtpServer/LogInTimeout", kDefaultLogInTimeoutMs)),
      m_created(storedByEveryServer())
{
    m_acceptThread.setCallback(&CFtpServer::acceptThread, this);
}

CFtpServer::~CFtpServer()
{
    stopServer();
}

void CFtpServer::setUserInfo(const QByteArray& user, const QByteArray& password)
{
    QMutexLocker lock(&m_mutex);
    m_strUser = QString::fromLocal8Bit(user);
    m_strPassword = QString::fromLocal8Bit(password);
}

void CFtpServer::setPictureCallback(PictureCallback callback, void* user)
{
    m_pCallback = callback;
    m_pCallbackUser = user;
}

int CFtpServer::startServer(const QByteArray& address, int port, const QByteArray& root)
{
    stopServer();
    m_nPort = port;
    m_strAddress = QString::fromLocal8Bit(address);
    m_strRoot = QString::fromLocal8Bit(root);

    FtpSocket::ListenError error;
    m_listenSocket = FtpSocket::listenOnAllAddresses(port, true, error);
    switch (error) {
    case FtpSocket::ListenError::Socket:
        return -2;
    case FtpSocket::ListenError::Bind:
        return -3;
    case FtpSocket::ListenError::Listen:
        return -4;
    case FtpSocket::ListenError::None:
        break;
    }
    m_bStopped = false;
    m_acceptThread.start();
    return 1;
}

int CFtpServer::stopServer()
{
    if (!m_bStopped.exchange(true))
        m_acceptThread.wait(); // it notices the flag within a poll slice
    m_listenSocket.close();
    closeAllSessions();
    return 1;
}

void CFtpServer::removeStoredFiles()
{
    QMutexLocker lock(&m_mutex);
    if (isRunning() || !m_sessions.isEmpty())
        return;
    m_created.removeAll();
}

void CFtpServer::onNewPictureSave(const QString& strPicPath)
{
    if (m_pCallback)
        m_pCallback(strPicPath.toLocal8Bit(), m_pCallbackUser);
}

void CFtpServer::acceptThread(void* self)
{
    static_cast<CFtpServer*>(self)->clientAccept();
}

void CFtpServer::clientAccept()
{
    const char* const function = "CFtpServer::clientAccept";
    testServiceLog(QStringLiteral("Server Thread Start.....\r\n"), function);
    while (!m_bStopped) {
        quint32 peer = 0;
        FtpSocket::Fd connection =
            FtpSocket::acceptConnection(m_listenSocket.get(), -1, m_bStopped, &peer);
        if (!connection.isValid()) {
            testServiceLog(QStringLiteral("FTP Server Accept Thread Exit!!!\r\n"), function);
            m_bStopped = true;
            break;
        }

        QMutexLocker lock(&m_mutex);
        deleteEndedSessions();
        // Closed at once, without a welcome and without a line in the log.
        if (strangersFrom(peer) >= kMaxStrangersPerPeer ||
            (m_sessions.size() >= kMaxSessions && !makeRoomForNewcomer()))
            continue;
        const int dataPort = chooseDataPort();
        auto* client =
            new Client(std::move(connection), m_strRoot, dataPort, m_created, m_logBudget);
        connect(client, &Client::newPictureSave, this, &CFtpServer::onNewPictureSave);
        client->setExpectedLogin(m_strUser, m_strPassword);
        client->setIdleTimeout(m_nIdleTimeoutMs);
        client->setLogInTimeout(m_nLogInTimeoutMs);
        client->start();
        m_sessions.insert(dataPort, client);
        m_pLastClient = client;
        m_logBudget.log(
            peer, QStringLiteral("new client: %1, port: %2").arg(m_sessions.size()).arg(dataPort),
            function);
    }
    testServiceLog(QStringLiteral("Server Thread Quit.....\r\n"), function);
}

int CFtpServer::chooseDataPort() const
{
    const QSet<int> inUse = FtpSocket::localTcpPortsInUse();
    int port = kFirstDataPort;
    while (m_sessions.contains(port) || inUse.contains(port))
        ++port;
    return port;
}

int CFtpServer::strangersFrom(quint32 peer) const
{
    int count = 0;
    for (const Client* client : m_sessions) {
        if (client->peer() == peer && !client->isLoggedIn() && !client->isStopped())
            ++count;
    }
    return count;
}

bool CFtpServer::makeRoomForNewcomer()
{
    // Strangers from a few addresses could otherwise hold every session for as long as the
    // log-in time-out, again and again, and no device would get in: the one that has waited
    // longest without logging in goes. Sessions that logged in are never taken.
    auto oldest = m_sessions.end();
    for (auto it = m_sessions.begin(); it != m_sessions.end(); ++it) {
        const Client* client = it.value();
        if (!client->isLoggedIn() && !client->isStopped() &&
            (oldest == m_sessions.end() || client->startedAt() < oldest.value()->startedAt()))
            oldest = it;
    }
    if (oldest == m_sessions.end())
        return false;
    Client* client = oldest.value();
    client->giveWay();
    if (client == m_pLastClient)
        m_pLastClient = nullptr;
    delete client; // its thread ends within a poll slice
    m_sessions.erase(oldest);
    return true;
}

void CFtpServer::deleteEndedSessions()
{
    for (auto it = m_sessions.begin(); it != m_sessions.end();) {
        Client* client = it.value();
        if (client->isStopped() && client->isFinished()) {
            if (client == m_pLastClient)
                m_pLastClient = nullptr;
            delete client;
            it = m_sessions.erase(it);
        } else {
            ++it;
        }
    }
}

void CFtpServer::closeAllSessions()
{
    QMutexLocker lock(&m_mutex);
    for (Client* client : qAsConst(m_sessions))
        client->stop();
    // Each session ends within a poll slice; deleting one waits for its thread.
    qDeleteAll(m_sessions);
    m_sessions.clear();
    m_pLastClient = nullptr;
}
