/*
 * Serves one FTP control connection in two phases. Before log-in, the accept thread drives it
 * through greet and serveWaiting, which feed bytes to takeReceived. After start, its own thread
 * runs ReceiveMessage: it first serves lines buffered before the switch, then reads until stop,
 * close or time-out. serveReceivedLines splits bytes into lines and DealCommand parses them.
 * Handlers fill m_reply, and SendRes sends and clears it. Uploads go through PASV and STOR to
 * DataRecv, which writes through StoreFile and emits newPictureSave. finish closes the sockets and
 * gives back the session slot only once.
 */
#include "FtpClient.h"

#include <arpa/inet.h>

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>

#include "FtpRootPath.h"
#include "PeerLogBudget.h"
#include "SessionSlots.h"
#include "StoreFile.h"
#include "host/autotest/CreatedPaths.h"
#include "host/autotest/TestServiceLog.h"

namespace {

// Bytes past this point of a line are never searched for the command word.
constexpr int kMaxWordArea = 255; // the command word and its argument are read from this much

enum class Command {
    None,
    User,
    Pass,
    Pwd,
    Port,
    Pasv,
    Size,
    Type,
    Retr,
    Stor,
    Quit,
    Cwd,
    Rest,
    Mkd
};

// The first command whose name the word contains, in this order, so XCWD is CWD and XMKD MKD.
Command commandOf(const QByteArray& word)
{
    static const struct {
        const char* name;
        Command command;
    } kCommands[] = {{"USER", Command::User}, {"PASS", Command::Pass}, {"PWD", Command::Pwd},
                     {"PORT", Command::Port}, {"PASV", Command::Pasv}, {"SIZE", Command::Size},
                     {"TYPE", Command::Type}, {"RETR", Command::Retr}, {"STOR", Command::Stor},
                     {"QUIT", Command::Quit}, {"CWD", Command::Cwd},   {"REST", Command::Rest},
                     {"MKD", Command::Mkd}};
    // Matching is by substring, so order decides. For example, "XPWD" yields Pwd and "XCWD" yields
    // Cwd; a word containing both USER and PASS yields User.
    for (const auto& entry : kCommands) {
        if (word.contains(entry.name))
            return entry.command;
    }
    return Command::None;
}

bool isSeparator(char c)
{
    // Only space, CR and LF separate words; a tab belongs to the word.
    return c == ' ' || c == '\r' || c == '\n';
}

QByteArray cutAtLineEnd(const QByteArray& text)
{
    // Stops at the first CR or LF; text with neither is returned whole.
    int end = 0;
    while (end < text.size() && text.at(end) != '\r' && text.at(end) != '\n')
        ++end;
    return text.left(end);
}

QByteArray passiveAddressText(quint32 address, int port)
{
    const quint32 host = ntohl(address);
    return QByteArray::number(host >> 24) + ',' + QByteArray::number((host >> 16) & 0xff) + ',' +
           QByteArray::number((host >> 8) & 0xff) + ',' + QByteArray::number(host & 0xff) + ',' +
           QByteArray::number(port / 256) + ',' + QByteArray::number(port % 256);
}

qint64 plainFileSize(const QString& path)
{
    const QFileInfo info(path);
    // Empty paths, folders and missing files all count as 0, so callers treat 0 as "not a plain
    // file"; an empty file is treated the same way.
    return !path.isEmpty() && info.isFile() ? info.size() : 0;
}

} // namespace

Client::Client(FtpSocket::Fd controlSocket, quint32 peer, const QString& root,
               CreatedPaths& created, PeerLogBudget& logBudget, SessionSlots& sessionSlots)
    : m_created(created), m_logBudget(logBudget), m_slots(sessionSlots),
      m_controlSocket(std::move(controlSocket)), m_nPeer(peer), m_strRoot(root), m_strCurrent(root)
{
}

Client::~Client()
{
    // The thread is joined before finish, so the sockets are closed only after the session thread
    // no longer uses them.
    stop();
    if (m_thread)
        m_thread->wait();
    finish();
    log(QStringLiteral("Client::~Client() %1").arg(m_nDataPort), "Client::~Client");
}

void Client::setExpectedLogin(const QString& user, const QString& password)
{
    m_strExpectedUser = user;
    m_strExpectedPassword = password;
}

bool Client::greet()
{
    if (m_nLogInTimeoutMs >= 0)
        m_logInDeadline.setRemainingTime(m_nLogInTimeoutMs);
    if (m_nIdleTimeoutMs >= 0)
        m_idleDeadline.setRemainingTime(m_nIdleTimeoutMs);
    // Cleared before the welcome, whose send takes m_bStopped as its stop flag.
    m_bStopped = false;
    reply("220 Welcome to Mini FtpServer...\r\n");
    return SendRes();
}

void Client::serveWaiting()
{
    char chunk[kLineBufferSize];
    // With a wait of 0 this reads only what has already arrived and never blocks the accept
    // thread.
    const long n =
        FtpSocket::receiveSome(m_controlSocket.get(), chunk, sizeof chunk, m_bStopped, 0);
    if (n == FtpSocket::kTimedOut)
        return; // nothing after all
    // Commands that come after the log-in time-out are not served.
    if (n > 0 && m_logInDeadline.hasExpired()) {
        timeOut();
        return;
    }
    // 0 means the peer closed and a negative value means an error; either way the connection is
    // marked for closing.
    if (n <= 0) {
        m_bStopped = true;
        return;
    }
    m_bSpoken = true;
    if (m_nIdleTimeoutMs >= 0)
        m_idleDeadline.setRemainingTime(m_nIdleTimeoutMs);
    takeReceived(chunk, n);
}

bool Client::hasWaitedTooLong() const
{
    // Either deadline passing is enough.
    return m_logInDeadline.hasExpired() || m_idleDeadline.hasExpired();
}

void Client::timeOut()
{
    reply("421 Timeout.\r\n");
    // A wait of 0 allows one attempt only, so a peer that does not read cannot hold up the accept
    // thread.
    SendRes(0); // a peer that does not take it gets nothing
    m_bStopped = true;
}

void Client::giveWay()
{
    // Sent without waiting; the connection is then marked stopped so it can be closed.
    reply("421 Too many connections, closing control connection.\r\n");
    SendRes(0);
    m_bStopped = true;
}

void Client::finish()
{
    m_bStopped = true;
    // A second call finds the socket closed and returns here, so the slot is given back only once.
    if (!m_controlSocket.isValid())
        return;
    closeDataSockets();
    m_controlSocket.close();
    if (m_bHoldsSlot)
        m_slots.give();
    m_bHoldsSlot = false;
    log(QStringLiteral("Client Thread Exit...\r\n"), "Client::ReceiveMessage");
}

void Client::start(int dataPort)
{
    m_nDataPort = dataPort;
    // The data buffer is sized only here, so transfers depend on start having run.
    m_dataBuffer.resize(kDataBufferSize);
    m_created.makeFolder(m_strRoot);
    // The thread is made last, after the data port and buffer are set, because it starts reading
    // at once.
    m_thread = std::make_unique<CMyThread>();
    m_thread->setCallback(&Client::sessionThread, this);
    m_thread->start();
}

int Client::waitLimitMs() const
{
    // Before start there is no session thread, and the read does not wait.
    if (!m_thread)
        return 0;
    // After log-in, or with no log-in deadline, only the idle limit applies; a negative value is
    // passed on as it is.
    if (m_bLoggedIn || m_logInDeadline.isForever())
        return m_nIdleTimeoutMs;
    const int left = int(qMax<qint64>(0, m_logInDeadline.remainingTime()));
    // Example: a log-in due in 12 s with a 300 s idle limit waits 12000 ms; a negative idle limit
    // leaves only the log-in time left.
    return m_nIdleTimeoutMs < 0 ? left : qMin(left, m_nIdleTimeoutMs);
}

void Client::log(const QString& message, const char* function)
{
    // Before log-in, messages go through the per-peer budget, so strangers cannot flood the log.
    if (m_bLoggedIn)
        testServiceLog(message, function);
    else
        m_logBudget.log(m_nPeer, message, function);
}

void Client::sessionThread(void* self)
{
    static_cast<Client*>(self)->ReceiveMessage();
}

void Client::ReceiveMessage()
{
    // Lines that arrived together with PASS are already buffered and would otherwise wait for the
    // next read.
    serveReceivedLines(); // what came after the log-in
    std::vector<char> chunk(kLineBufferSize);
    while (!m_bStopped) {
        const long n = FtpSocket::receiveSome(m_controlSocket.get(), chunk.data(), chunk.size(),
                                              m_bStopped, waitLimitMs());
        // Commands that come after the log-in time-out are not served.
        const bool bLateForLogIn = !m_bLoggedIn && m_logInDeadline.hasExpired();
        // A wait that timed out, or a command after the log-in deadline, gets 421 and ends the
        // session.
        if (n == FtpSocket::kTimedOut || (n > 0 && bLateForLogIn)) {
            reply("421 Timeout.\r\n");
            SendRes(FtpSocket::kPollSliceMs); // a peer that does not take it gets nothing
            break;
        }
        // A close by the peer, an error or a stop ends the loop.
        if (n <= 0)
            break;
        takeReceived(chunk.data(), n);
    }
    finish();
}

void Client::takeReceived(const char* data, long size)
{
    m_received.append(data, int(size));
    serveReceivedLines();
}

void Client::serveReceivedLines()
{
    // Without a thread the session serves nothing after its log-in: its thread does.
    const auto goesOn = [this] { return !m_bStopped && (m_thread || !m_bLoggedIn); };
    int end;
    // Lines end at LF and a CR before it is dropped, so both CRLF and bare LF end a command.
    while (goesOn() && (end = m_received.indexOf('\n')) >= 0) {
        QByteArray line = m_received.left(end);
        m_received.remove(0, end + 1);
        if (line.endsWith('\r'))
            line.chop(1);
        if (m_bDiscardingLine)
            m_bDiscardingLine = false; // the end of a line already refused
        else if (line.size() > kLineBufferSize)
            refuseLongLine();
        else
            DealCommand(line);
    }
    // When over kLineBufferSize bytes are buffered with no LF, the partial line is refused now
    // rather than buffered further.
    if (goesOn() && m_received.size() > kLineBufferSize) {
        // Refused now; the rest of the line is dropped up to its end.
        m_received.clear();
        m_bDiscardingLine = true;
        refuseLongLine();
    }
}

void Client::DealCommand(const QByteArray& line)
{
    // The word and its argument are searched for only within the first 255 bytes.
    const QByteArray area = line.left(kMaxWordArea);
    int start = 0;
    while (start < area.size() && isSeparator(area.at(start)))
        ++start;
    int end = start;
    while (end < area.size() && !isSeparator(area.at(end)))
        ++end;
    // A blank line gets no reply.
    if (start == end)
        return;
    const QByteArray word = area.mid(start, end - start).toUpper();
    const Command command = commandOf(word);

    m_reply.clear();
    // The password never reaches the log.
    log(QStringLiteral("CMD ORDER: %1")
            .arg(QString::fromLocal8Bit(command == Command::Pass ? word + " ******" : line)),
        "Client::DealCommand");

    // A fixed offset past a four-letter word and one space; spaces inside the argument are kept.
    // Example: "STOR a b.jpg" gives "a b.jpg".
    const QByteArray lineArgument = line.mid(5);
    // The argument after the found word, with leading spaces dropped. Example: "CWD  pics" gives
    // "pics".
    QByteArray wordArgument = area.mid(end);
    while (!wordArgument.isEmpty() && wordArgument.at(0) == ' ')
        wordArgument.remove(0, 1);
    const QString wordText = QString::fromLocal8Bit(cutAtLineEnd(wordArgument));
    const QString fileText = QString::fromLocal8Bit(lineArgument.left(kMaxWordArea));

    const bool needsLogIn =
        command != Command::User && command != Command::Pass && command != Command::Quit;
    // Unknown words get 500 before the log-in check, so a stranger sees the same reply as a
    // logged-in user.
    if (command == Command::None) {
        reply("500 command not understand.\r\n");
    } else if (needsLogIn && !m_bLoggedIn) {
        reply("530 Please log in with USER and PASS.\r\n");
    } else {
        switch (command) {
        case Command::User:
            onUser(lineArgument);
            break;
        case Command::Pass:
            onPass(lineArgument);
            break;
        case Command::Pwd:
            // Reports the absolute local path, not one relative to the root.
            reply("257 \"" + m_strCurrent.toLocal8Bit() + "\" is current directory.\r\n");
            break;
        case Command::Port:
            reply("550 Support PORT.\r\n");
            break;
        case Command::Pasv:
            onPasv();
            break;
        case Command::Size:
            onSize(wordText);
            break;
        case Command::Type:
            reply("200 Type set to " +
                  (wordText.isEmpty() ? QByteArray("A") : wordText.toLocal8Bit()) + ".\r\n");
            break;
        case Command::Retr:
            onRetr(fileText);
            break;
        case Command::Stor:
            onStor(fileText);
            break;
        case Command::Quit:
            reply("221 Good bye.\r\n");
            // Sent at once, before the stop makes later sends give up.
            SendRes();
            m_bStopped = true;
            break;
        case Command::Cwd:
            onCwd(wordText);
            break;
        case Command::Rest:
            onRest(lineArgument);
            break;
        case Command::Mkd:
            onMkd(wordText);
            break;
        case Command::None:
            break;
        }
    }
    // Handlers that sent their own reply leave m_reply empty, since SendRes clears it.
    if (!m_reply.isEmpty())
        SendRes();
}

void Client::refuseLongLine()
{
    reply("500 Command line too long.\r\n");
    SendRes();
}

bool Client::SendRes(int waitMs)
{
    log(QStringLiteral("Send Info: %1").arg(QString::fromLocal8Bit(m_reply)), "Client::SendRes");
    const bool sent = FtpSocket::sendAll(m_controlSocket.get(), m_reply.constData(),
                                         size_t(m_reply.size()), m_bStopped, waitMs);
    m_reply.clear();
    // A peer that takes no reply in time is dropped like one that says nothing; the commands
    // it sent meanwhile are not served.
    if (!sent)
        m_bStopped = true;
    // When false, m_bStopped is already set, so callers need only stop their current step.
    return sent;
}

void Client::onUser(const QByteArray& argument)
{
    // A new USER always logs the session out until PASS succeeds again. The name is cut at the
    // line end and to kMaxCredential bytes.
    m_strUser = cutAtLineEnd(argument).left(kMaxCredential);
    m_bLoggedIn = false;
    reply("331 User name okay, need password.\r\n");
}

void Client::onPass(const QByteArray& argument)
{
    // The password is the rest of the line after "PASS ", spaces included, cut to kMaxCredential
    // bytes.
    m_strPassword = argument.left(kMaxCredential);
    // An empty account would let anyone in: it never logs in.
    const bool bAccepted = !m_strUser.isEmpty() && !m_strPassword.isEmpty() &&
                           m_strUser == m_strExpectedUser.toLocal8Bit() &&
                           m_strPassword == m_strExpectedPassword.toLocal8Bit();
    // A slot is taken only on the first accepted log-in; a session that logs in again keeps the
    // one it holds.
    if (bAccepted && !m_bHoldsSlot) {
        m_bHoldsSlot = m_slots.take();
        if (!m_bHoldsSlot) {
            reply("421 Too many connections, closing control connection.\r\n");
            SendRes();
            m_bStopped = true;
            return;
        }
    }
    m_bLoggedIn = bAccepted;
    if (m_bLoggedIn)
        m_logBudget.refill(m_nPeer);
    log(QStringLiteral("Login USER=[%1] %2")
            .arg(QString::fromLocal8Bit(m_strUser),
                 m_bLoggedIn ? QStringLiteral("accepted") : QStringLiteral("refused")),
        "Client::DealCommand");
    reply(m_bLoggedIn ? "230 User logged in, proceed.\r\n" : "530 Authentication failed.\r\n");
}

void Client::onPasv()
{
    // Any earlier data listener is closed before the port is bound again.
    closeDataSockets();
    FtpSocket::ListenError error;
    m_dataListenSocket = FtpSocket::listenOnAllAddresses(m_nDataPort, true, error);
    // The address the peer reached this server at is the one it can open the data connection to.
    const quint32 address = FtpSocket::localAddress(m_controlSocket.get());
    // A listener that failed, or an unknown local address, gives 425 and leaves passive mode off.
    if (!m_dataListenSocket.isValid() || address == 0) {
        m_dataListenSocket.close();
        reply("425 Can't open data connection.\r\n");
        return;
    }
    reply("227 Entering Passive Mode (" + passiveAddressText(address, m_nDataPort) + ").\r\n");
    m_bPassive = true;
}

void Client::onSize(const QString& argument)
{
    if (argument.isEmpty()) {
        reply("501 Syntax error.\r\n");
        return;
    }
    const qint64 size = plainFileSize(resolve(argument));
    // An empty file also gets 550, since plainFileSize reports 0 for it.
    if (size <= 0)
        reply("550 Not a plain file.\r\n");
    else
        reply("213 <" + QByteArray::number(size) + ">\r\n");
}

void Client::onCwd(const QString& argument)
{
    // An empty result from resolve counts as a path that cannot be used.
    const QString path = argument.isEmpty() ? QString() : resolve(argument);
    // CWD succeeds only when makeFolder reports success for the resolved path.
    if (path.isEmpty() || !m_created.makeFolder(path)) {
        reply("550 No such directory.\r\n");
        return;
    }
    m_strCurrent = path;
    reply("250 Command okay.\r\n");
}

void Client::onMkd(const QString& argument)
{
    if (argument.isEmpty()) {
        reply("550 No such directory.\r\n");
        return;
    }
    const QString path = resolve(argument);
    if (path.isEmpty())
        reply("550 Cannot create directory.\r\n");
    else if (QFileInfo::exists(path))
        reply("550 Already exists.\r\n");
    else if (m_created.makeFolder(path))
        reply("250 Directory created.\r\n");
    else
        reply("550 Cannot create directory.\r\n");
}

void Client::onRest(const QByteArray& argument)
{
    // Anything that is not a number counts as 0.
    const qint64 marker = argument.trimmed().toLongLong();
    reply(marker == 0 ? "350 Restarting at <0>.\r\n" : "504 Reply marker must be 0.\r\n");
}

void Client::onRetr(const QString& argument)
{
    const QString path = resolve(argument);
    log(QStringLiteral("File Path: %1").arg(path), "Client::DealCommand");
    // Checked before PASV, so a missing file is refused without waiting for a data connection.
    if (plainFileSize(path) <= 0) {
        reply("550 No such file or directory.\r\n");
        return;
    }
    if (!m_bPassive) {
        reply("425 Use PASV first.\r\n");
        return;
    }
    reply("150 Opening data connection.\r\n");
    // The 150 must reach the peer before the data connection is awaited. If either step fails, no
    // final reply is sent from here.
    if (!SendRes() || !acceptDataConnection()) {
        closeDataSockets();
        return;
    }
    const QByteArray result = DataSend(path);
    closeDataSockets();
    reply(result);
}

void Client::onStor(const QString& argument)
{
    const QString path = resolve(argument);
    if (path.isEmpty()) {
        reply("550 Permission denied.\r\n");
        return;
    }
    if (!m_bPassive) {
        reply("425 Use PASV first.\r\n");
        return;
    }
    const QFileInfo existing(path);
    // A folder, or a file that cannot be removed, refuses the upload.
    if (existing.exists() && (!existing.isFile() || !QFile::remove(path))) {
        reply("550 Permission denied.\r\n");
        return;
    }
    // A file that was there before is replaced, as FTP wants, but never removed at the end.
    if (!existing.exists())
        m_created.addFile(path);
    reply("150 Opening data connection.\r\n");
    if (!SendRes() || !acceptDataConnection()) {
        closeDataSockets();
        return;
    }
    const QByteArray result = DataRecv(path);
    closeDataSockets();
    reply(result);
}

QString Client::resolve(const QString& argument) const
{
    return FtpRootPath::resolve(m_strRoot, m_strCurrent, argument);
}

bool Client::acceptDataConnection()
{
    // The whole wait, over every try, is bounded by kDataWaitMs.
    QDeadlineTimer deadline(kDataWaitMs);
    while (!deadline.hasExpired()) {
        quint32 peer = 0;
        FtpSocket::Fd connection = FtpSocket::acceptConnection(
            m_dataListenSocket.get(), int(deadline.remainingTime()), m_bStopped, &peer);
        if (!connection.isValid())
            return false;
        // Only the peer of this session may send or take its files.
        if (peer == m_nPeer) {
            m_dataSocket = std::move(connection);
            return true;
        }
    }
    return false;
}

void Client::closeDataSockets()
{
    m_dataSocket.close();
    m_dataListenSocket.close();
    // Each transfer needs a new PASV.
    m_bPassive = false;
}

QByteArray Client::DataSend(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return "551 Error on input file.\r\n";
    for (;;) {
        const qint64 n = file.read(m_dataBuffer.data(), kDataBufferSize);
        if (n < 0)
            return "551 Error on input file.\r\n";
        if (n == 0)
            return "226 Transfer complete.\r\n";
        // Each chunk must be sent whole within kDataWaitMs; a stop or a peer that does not read
        // ends the transfer.
        if (!FtpSocket::sendAll(m_dataSocket.get(), m_dataBuffer.data(), size_t(n), m_bStopped,
                                kDataWaitMs))
            return "551 Error on input file.\r\n";
    }
}

QByteArray Client::DataRecv(const QString& path)
{
    const QByteArray receiveFailed = "551 Error on output file.\r\n";
    StoreFile file(path);
    if (!file.open())
        return file.failureReply(receiveFailed);
    bool peerClosed = false;
    while (!peerClosed) {
        int filled = 0;
        // The buffer is filled completely before each write, so the file is written in
        // kDataBufferSize pieces except the last.
        while (filled < kDataBufferSize) {
            const long n =
                FtpSocket::receiveSome(m_dataSocket.get(), m_dataBuffer.data() + filled,
                                       size_t(kDataBufferSize - filled), m_bStopped, kDataWaitMs);
            if (n < 0) {
                file.discard(); // a cut upload is no picture
                return receiveFailed;
            }
            if (n == 0) {
                peerClosed = true;
                break;
            }
            filled += int(n);
        }
        // An upload of zero bytes still reaches close and is reported as stored.
        if (filled == 0)
            break;
        log(QStringLiteral("STOR path: %1").arg(path), "Client::DataRecv");
        if (!file.write(m_dataBuffer.data(), filled)) {
            file.discard();
            return file.failureReply(receiveFailed);
        }
    }
    // Only a file whose every byte reached the disk is a stored picture.
    if (!file.close()) {
        file.discard();
        return file.failureReply(receiveFailed);
    }
    // Emitted on the session thread; CFtpServer connected to it in addSession.
    emit newPictureSave(path);
    return "226 Transfer complete.\r\n";
}
