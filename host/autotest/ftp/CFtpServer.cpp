/*
 * Runs the process-wide FTP server. startServer checks the root, opens a non-blocking listening
 * socket and starts an accept thread that runs clientAccept. That thread keeps connections that
 * have not logged in inside a WaitingRoom and serves their lines without threads of their own. It
 * refuses newcomers once session slots or a peer's share are used up. It hands each client that
 * logs in to addSession, which gives it a free data port and its own thread. m_mutex guards the
 * session map and the expected log-in, which the accept thread uses while callers change or clear
 * them.
 */
#include "CFtpServer.h"

#include <poll.h>
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include <QCoreApplication>
#include <QDir>
#include <QMutexLocker>
#include <QSettings>

#include "FtpClient.h"
#include "WaitingRoom.h"
#include "host/autotest/OwnFolder.h"
#include "host/autotest/TestServiceLog.h"

namespace {

// The single server, made on the first getInstance and cleared by destroyInstance.
CFtpServer* s_instance = nullptr;

// The account a device logs in with until the test sets its own; a setting, not a constant.
QString defaultLogin(const char* key)
{
    // Read from ClientCfg.ini beside the executable; a missing key yields the built-in default
    // account.
    const QSettings settings(QCoreApplication::applicationDirPath() +
                                 QStringLiteral("/ClientCfg.ini"),
                             QSettings::IniFormat);
    return settings.value(QLatin1String(key), QStringLiteral("ovlak")).toString();
}

// A function-local static, so every server instance records into the same CreatedPaths and it
// outlives destroyInstance.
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
    // Example: 30 gives 30000 ms. 0, a negative value, text, or more than INT_MAX / 1000 seconds
    // (whose product would overflow) give fallbackMs.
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
    // The static trampoline runs clientAccept on this instance.
    m_acceptThread.setCallback(&CFtpServer::acceptThread, this);
}

CFtpServer::~CFtpServer()
{
    // Joins the accept thread and deletes every session before the members they use are destroyed.
    stopServer();
}

void CFtpServer::setUserInfo(const QByteArray& user, const QByteArray& password)
{
    // Locked because the accept thread reads this pair under the same mutex when it hands a new
    // client its expected log-in.
    QMutexLocker lock(&m_mutex);
    m_strUser = QString::fromLocal8Bit(user);
    m_strPassword = QString::fromLocal8Bit(password);
}

void CFtpServer::setPictureCallback(PictureCallback callback, void* user)
{
    m_pCallback = callback;
    m_pCallbackUser = user;
}

int CFtpServer::waitingCapacity()
{
    constexpr rlim_t kFewest = 16;
    constexpr rlim_t kMost = 1024;
    rlimit limit{};
    // An unknown or unlimited descriptor limit gives the upper bound.
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return int(kMost);
    // Example: a limit of 1024 gives 256; 40 gives 10, raised to 16; 8192 gives 2048, cut to 1024.
    return int(std::clamp(limit.rlim_cur / 4, kFewest, kMost));
}

int CFtpServer::startServer(const QByteArray& address, int port, const QByteArray& root)
{
    // A running server is stopped first, so startServer can be called again with other settings.
    stopServer();
    m_nPort = port;
    m_strAddress = QString::fromLocal8Bit(address);
    // Clients resolve every path against this cleaned absolute form, so the ownership check must
    // look at exactly this path.
    m_strRoot = QDir::cleanPath(QDir(QString::fromLocal8Bit(root)).absolutePath());
    // Another account must not be able to put the root elsewhere.
    if (!OwnFolder::check(m_strRoot))
        return -5;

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
    // The accept thread takes what waits and goes on serving the others.
    if (!FtpSocket::setNonBlocking(m_listenSocket.get())) {
        // A failed start leaves no listening socket behind.
        m_listenSocket.close();
        return -4;
    }
    // Each start gives strangers a fresh log allowance.
    m_logBudget.reset();
    // Lowered before the thread starts, or its loop would end at once.
    m_bStopped = false;
    m_acceptThread.start();
    return 1;
}

int CFtpServer::stopServer()
{
    // The accept thread notices the flag within a poll slice and closes the connections that
    // wait for their log-in; it may also have ended by itself.
    m_bStopped = true;
    // Must come before closing the socket, which the accept thread still polls and accepts on.
    m_acceptThread.wait();
    m_listenSocket.close();
    // Runs after the thread has ended, so addSession cannot insert a session while they are being
    // deleted.
    closeAllSessions();
    return 1;
}

void CFtpServer::removeStoredFiles()
{
    QMutexLocker lock(&m_mutex);
    // Files are kept while the server runs or any session is still held.
    if (isRunning() || !m_sessions.isEmpty())
        return;
    m_created.removeAll();
}

void CFtpServer::onNewPictureSave(const QString& strPicPath)
{
    // The path reaches the callback as local 8-bit text; without a callback nothing happens.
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
    // The room lives only as long as this thread, which is where waiting connections are served
    // and closed.
    WaitingRoom room(m_listenSocket.get(), waitingCapacity());
    // A room that could not be set up ends the thread at once, logged as an exit.
    bool listening = room.isValid();
    std::vector<Client*> ready;
    while (listening && !m_bStopped) {
        ready.clear();
        // Waits at most one poll slice, so m_bStopped is seen regularly. `ready` receives the
        // waiting clients with input; the result tells whether newcomers wait on the listening
        // socket.
        const bool newcomers = room.wait(FtpSocket::kPollSliceMs, ready);
        for (Client* client : ready) {
            client->serveWaiting();
            // afterServing returns a client only once it has logged in; that client then becomes a
            // session with its own thread.
            if (Client* loggedIn = room.afterServing(client))
                addSession(loggedIn);
        }
        if (newcomers)
            listening = acceptNewcomers(room);
        // Waiting connections past their log-in or idle deadline are closed here.
        room.endOverdue();
    }
    if (!listening)
        testServiceLog(QStringLiteral("FTP Server Accept Thread Exit!!!\r\n"), function);
    // Also set when the thread ends by itself, for example after the listening socket fails, so
    // isRunning turns false.
    m_bStopped = true;
    testServiceLog(QStringLiteral("Server Thread Quit.....\r\n"), function);
}

bool CFtpServer::acceptNewcomers(WaitingRoom& room)
{
    // A batch at a time, so that those already waiting are served in between.
    constexpr int kBatch = 64;
    static const QByteArray refusal = "421 Too many connections, closing control connection.\r\n";
    // A stop flag that never rises; with a wait of 0 the refusal goes out only as far as the
    // socket takes it at once.
    const std::atomic<bool> keepSending{false};
    for (int i = 0; i < kBatch; ++i) {
        quint32 peer = 0;
        int error = 0;
        FtpSocket::Fd connection = FtpSocket::acceptWaiting(m_listenSocket.get(), peer, error);
        if (!connection.isValid()) {
            switch (error) {
            case EAGAIN:
                // Nothing more waits on the listening socket.
                return true;
            case EMFILE:
            case ENFILE:
            case ENOBUFS:
            case ENOMEM:
                // Out of descriptors or memory: a stranger's connection makes room, or the
                // newcomers wait a poll slice.
                if (!room.makeRoom())
                    ::poll(nullptr, 0, FtpSocket::kPollSliceMs);
                return true;
            case EBADF:
            case EINVAL:
            case ENOTSOCK:
                // The listening socket itself is broken, which ends the accept loop.
                return false;
            default:
                continue; // the connection failed before it was taken
            }
        }
        // Closed at once: no welcome, no line in the log.
        if (m_slots.isFull() || room.waitingFrom(peer) >= kMaxStrangersPerPeer) {
            FtpSocket::sendAll(connection.get(), refusal.constData(), size_t(refusal.size()),
                               keepSending, 0);
            continue;
        }
        auto* client =
            new Client(std::move(connection), peer, m_strRoot, m_created, m_logBudget, m_slots);
        {
            QMutexLocker lock(&m_mutex);
            // Under the mutex because setUserInfo may change the pair meanwhile; the client keeps
            // its own copy.
            client->setExpectedLogin(m_strUser, m_strPassword);
        }
        client->setIdleTimeout(m_nIdleTimeoutMs);
        client->setLogInTimeout(m_nLogInTimeoutMs);
        // greet starts the deadlines and sends the welcome. A client whose welcome cannot be sent
        // is closed here and never enters the room.
        if (client->greet()) {
            room.add(client);
        } else {
            client->finish();
            delete client;
        }
    }
    return true;
}

void CFtpServer::addSession(Client* client)
{
    QMutexLocker lock(&m_mutex);
    // Sessions that have ended are deleted first, which frees their data ports for chooseDataPort.
    deleteEndedSessions();
    const int dataPort = chooseDataPort();
    m_sessions.insert(dataPort, client);
    connect(client, &Client::newPictureSave, this, &CFtpServer::onNewPictureSave);
    // From here on the client's own thread serves its commands.
    client->start(dataPort);
    testServiceLog(QStringLiteral("new client: %1, port: %2").arg(m_sessions.size()).arg(dataPort),
                   "CFtpServer::clientAccept");
}

int CFtpServer::chooseDataPort() const
{
    int port = kFirstDataPort;
    // Example: with 12800 and 12801 held by sessions, 12802 is tried next and taken if the system
    // reports it free. At 65535 the search stops and that port is returned as it is.
    while (port < 65535 && (m_sessions.contains(port) || !FtpSocket::portIsFree(port)))
        ++port;
    return port;
}

void CFtpServer::deleteEndedSessions()
{
    for (auto it = m_sessions.begin(); it != m_sessions.end();) {
        Client* client = it.value();
        // Only a session for which both isStopped and isFinished hold is deleted; the others stay
        // in the map.
        if (client->isStopped() && client->isFinished()) {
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
    // Every session is told to stop before any is deleted, so they wind down together rather than
    // one after another.
    for (Client* client : qAsConst(m_sessions))
        client->stop();
    // Each session ends within a poll slice; deleting one waits for its thread.
    qDeleteAll(m_sessions);
    // Emptied after deletion, so no deleted pointer stays in the map.
    m_sessions.clear();
}
