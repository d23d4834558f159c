#include "GeneralSocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <QCoreApplication>
#include <QtDebug>

#include "CSocketManage.h"
#include "ClientConnection.h"
#include "HttpRequest.h"
#include "PeerOwner.h"
#include "TextReply.h"
#include "WebFileReply.h"

namespace {

// As deep as the system allows: while the accept loop is held up a moment, as on a busy
// machine, a burst of connections that will be refused must not fill the queue, for then the
// owner's connection is dropped and tried again only a second later.
constexpr int kListenBacklog = SOMAXCONN;
constexpr int kPoolThreads = 10;
constexpr int kPreflightTimeoutSeconds = 2;

const QByteArray kPreflightAnswer =
    "HTTP/1.1 200 OK\r\n"
    "Content - Length:0\r\n"
    "Access-Control-Allow-Origin:*\r\n"
    "Access-Control-Allow-Headers:Content-Type, Content-Length, Authorization, Accept, "
    "X-Requested-With\r\n"
    "Access-Control-Allow-Methods: GET, POST, OPTIONS, HEAD\r\n"
    "Access-Control-Max-Age: 8640000\r\n"
    "Content-Length: 0\r\n"
    "Connection: Keep-Alive\r\n"
    "Content-Type: text/plain\r\n\r\n";

QString parentFolderOf(const QString& appFolder)
{
    QString folder = appFolder;
    folder.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return folder.left(folder.lastIndexOf(QLatin1Char('/')));
}

} // namespace

GeneralSocket* GeneralSocket::getInstance()
{
    static GeneralSocket* instance = new GeneralSocket;
    return instance;
}

GeneralSocket::GeneralSocket()
    : m_strParentFolder(parentFolderOf(QCoreApplication::applicationDirPath())),
      m_strAppFolder(QCoreApplication::applicationDirPath()),
      m_settings(GeneralSettings::fromFile(m_strAppFolder + QStringLiteral("/ClientCfg.ini"))),
      m_originPolicy(OriginPolicy::fromSettings(m_strAppFolder + QStringLiteral("/ClientCfg.ini"))),
      m_webFolders(m_strAppFolder, m_strParentFolder),
      m_packageChecks(m_webFolders, m_settings.webFileServer)
{
    m_requestThreads.setMaxThreadCount(kPoolThreads);
}

GeneralSocket::~GeneralSocket()
{
    m_bStop = true;
    const int listener = m_nListenSocket.load();
    if (listener >= 0)
        ::shutdown(listener, SHUT_RDWR); // wakes the accept
    wait();
    std::unique_lock<std::mutex> lock(m_sessionThreadsMutex);
    m_sessionThreadsDone.wait(lock, [this] { return m_nSessionThreads == 0; });
}

int GeneralSocket::openListener()
{
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (listener < 0)
        return -1;
    // On Linux this still refuses a second listener on the port; it only lets a restarted
    // Sentamo take its port back while old connections linger in TIME_WAIT.
    const int on = 1;
    if (::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
        ::close(listener);
        return -1;
    }

    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr =
        htonl(m_settings.listenOnAllInterfaces ? INADDR_ANY : INADDR_LOOPBACK);
    for (int port = kFirstPort; port <= kLastPort; ++port) {
        address.sin_port = htons(quint16(port));
        const int rc =
            ::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        qDebug("Bind Port:%d nRet = %d", port, rc);
        if (rc == 0) {
            if (::listen(listener, kListenBacklog) != 0) {
                qDebug("listen error = %d", errno);
                break;
            }
            return listener;
        }
        qDebug("Bind error = %d", errno);
    }
    ::close(listener);
    return -1;
}

void GeneralSocket::run()
{
    const int listener = openListener();
    if (listener < 0)
        return;
    m_nListenSocket = listener;
    {
        HttpIntake intake(listener, [this](HttpIntake::Arrival&& arrival) {
            std::unique_ptr<OutgoingReply> reply = fileReplyOf(arrival);
            if (reply)
                return reply;
            if (m_nHandedOn.fetch_add(1) >= kMaxHandedOn) {
                --m_nHandedOn;
                return std::unique_ptr<OutgoingReply>(
                    std::make_unique<TextReply>(QByteArray(), 503));
            }
            m_requestThreads.start([this, arrival = std::move(arrival)] {
                DealClientMsg(arrival);
                --m_nHandedOn;
            });
            return reply;
        });
        intake.run(m_bStop);
    }
    m_nListenSocket = -1;
    ::close(listener);
}

void GeneralSocket::DealClientMsg(const HttpIntake::Arrival& arrival)
{
    const int socket = arrival.socket;
    const HttpRequestReader& reader = arrival.reader;
    switch (reader.status()) {
    case HttpRequestReader::Status::Complete:
    case HttpRequestReader::Status::Incomplete:
        if (dispatch(socket, arrival.peer, reader.request()))
            return; // a session or a task owns it now
        break;
    case HttpRequestReader::Status::Nothing:
    case HttpRequestReader::Status::Reading:
    case HttpRequestReader::Status::Refused: // answered by the intake
        break;
    }
    closeConnection(socket);
}

GeneralSocket::RequestKind GeneralSocket::kindOf(const HttpRequest& request)
{
    // The whole head: a request line may be long (HttpRequestReader::kMaxLine).
    const QByteArray head = request.head();
    if (!head.contains("http") && !head.contains("HTTP"))
        return RequestKind::NotHttp;
    if (head.startsWith("OPTIONS"))
        return RequestKind::Preflight;
    if (head.contains("/Cmd-WebLocalCtrl"))
        return RequestKind::Command;
    if (request.headers.contains("sec-websocket-key") &&
        request.header("upgrade").toLower() == "websocket")
        return RequestKind::Upgrade;
    return RequestKind::File;
}

bool GeneralSocket::dispatch(int socket, PeerOwner::Peer peer, const HttpRequest& request)
{
    const RequestKind kind = kindOf(request);
    // A page of any web site can reach this loopback server from the user's browser, and so
    // can any local account: only the pages and programs allowed to open sessions may use the
    // commands (session keys, the relay, the cipher) or pass a pre-flight.
    if ((kind == RequestKind::Preflight || kind == RequestKind::Command) &&
        !admits(peer, request)) {
        CSocketManage::sendTextReply({}, 403, socket);
        return false;
    }
    switch (kind) {
    case RequestKind::NotHttp:
        CSocketManage::sendTextReply({}, 400, socket);
        return false;
    case RequestKind::Preflight:
        CSocketManage::sendAll(socket, kPreflightAnswer.constData(), kPreflightAnswer.size(),
                               kPreflightTimeoutSeconds);
        return false;
    case RequestKind::Command:
        return dealWebLocalCtrl(socket, request) == 2;
    case RequestKind::Upgrade:
        return upgradeWebSocket(socket, peer, request) == 100;
    case RequestKind::File:
        break;
    }
    return dealFileRequest(socket, request) == FileHandedToUpdate;
}

GeneralSocket::ClientIdentity GeneralSocket::identityOf(int socket, const HttpRequest& request)
{
    PeerOwner::Endpoint peer;
    PeerOwner::Endpoint local;
    PeerOwner::endpointsOf(socket, peer, local);
    return {request.header("origin"), peer.address};
}

bool GeneralSocket::admits(PeerOwner::Peer peer, const HttpRequest& request) const
{
    return m_originPolicy.admits(QString::fromLatin1(request.header("origin")), peer);
}
