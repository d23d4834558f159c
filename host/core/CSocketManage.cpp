/*
 * Keeps the hand-made server's shared connection state in one lazily created instance: an atomic
 * session counter, the session-to-socket and socket-to-record maps under one mutex, and a capped
 * socket set under another. Replies are built as byte strings (status line, headers, body) and
 * pushed by sendAll, which loops over partial sends and waits on poll when the socket is full. The
 * static folder, unzip and hash routines touch none of that state.
 */
#include "CSocketManage.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>

#include "Md5File.h"
#include "host/firmware/UnzipToFolder.h"

CSocketManage* CSocketManage::getInstance()
{
    // The instance is created on the first call and never destroyed, so the pointer stays valid
    // for the whole process, and C++ makes that first initialization thread-safe.
    static CSocketManage* instance = new CSocketManage;
    return instance;
}

int CSocketManage::takeNextSessionId()
{
    // fetch_add returns the value before the increment, so the first id handed out is 1, and each
    // caller gets a distinct id even across threads.
    return m_nNextSessionId.fetch_add(1);
}

void CSocketManage::setSessionSocket(int sessionId, int socket)
{
    QMutexLocker lock(&m_sessionMutex);
    m_sessions.insert(sessionId, socket);
}

int CSocketManage::sessionSocket(int sessionId) const
{
    QMutexLocker lock(&m_sessionMutex);
    return m_sessions.value(sessionId, -1);
}

void CSocketManage::removeSession(int sessionId)
{
    QMutexLocker lock(&m_sessionMutex);
    m_sessions.remove(sessionId);
}

void CSocketManage::setRecord(int socket, std::shared_ptr<CUserLoginInfo> record)
{
    QMutexLocker lock(&m_sessionMutex);
    m_records.insert(socket, std::move(record));
}

std::shared_ptr<CUserLoginInfo> CSocketManage::record(int socket) const
{
    QMutexLocker lock(&m_sessionMutex);
    return m_records.value(socket);
}

void CSocketManage::removeRecord(int socket)
{
    QMutexLocker lock(&m_sessionMutex);
    m_records.remove(socket);
}

int CSocketManage::addSocket(int socket, int& out)
{
    QMutexLocker lock(&m_socketMutex);
    // At the cap of kMaxSockets nothing is added, and `out` gets the socket of whichever entry the
    // hash iterates first.
    if (m_sockets.size() >= kMaxSockets) {
        out = m_sockets.begin().value();
        return -1;
    }
    // Key and value are the same descriptor, so adding a socket already present leaves the count
    // unchanged.
    m_sockets.insert(socket, socket);
    out = socket;
    return 0;
}

void CSocketManage::removeSocket(int socket)
{
    QMutexLocker lock(&m_socketMutex);
    m_sockets.remove(socket);
}

int CSocketManage::containsSocket(int socket, int& out) const
{
    QMutexLocker lock(&m_socketMutex);
    const auto it = m_sockets.constFind(socket);
    if (it == m_sockets.constEnd())
        return -1;
    out = it.value();
    return 0;
}

bool CSocketManage::waitWritable(int socket, int timeoutSeconds)
{
    for (;;) {
        pollfd descriptor{socket, POLLOUT, 0};
        // The timeout is in seconds here and in milliseconds for poll, so 3 becomes 3000; an
        // interrupted poll starts the full wait again.
        const int ready = ::poll(&descriptor, 1, timeoutSeconds * 1000);
        if (ready < 0 && errno == EINTR)
            continue;
        // A timeout (0) or an error gives false, as does a wake-up that reports POLLERR or POLLHUP
        // without POLLOUT.
        return ready > 0 && (descriptor.revents & POLLOUT);
    }
}

qint64 CSocketManage::sendAll(int socket, const char* data, qint64 length, int timeoutSeconds)
{
    // A full socket is waited for, not polled for first: it is seldom full.
    qint64 sent = 0;
    while (sent < length) {
        // MSG_NOSIGNAL makes a closed peer show up as an error return instead of a SIGPIPE that
        // would end the process.
        const ssize_t n = ::send(socket, data + sent, size_t(length - sent), MSG_NOSIGNAL);
        if (n > 0) {
            sent += n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // A zero-byte send or any failure other than a full socket returns -1 at once; each full
        // socket gets a fresh wait, so a slow peer can stretch the total time past timeoutSeconds.
        if (!(n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) ||
            !waitWritable(socket, timeoutSeconds))
            return -1;
    }
    return sent;
}

namespace {

qint64 sendBytes(int socket, const QByteArray& bytes)
{
    return CSocketManage::sendAll(socket, bytes.constData(), bytes.size(),
                                  CSocketManage::kReplyTimeoutSeconds);
}

} // namespace

QByteArray CSocketManage::statusLine(int code)
{
    switch (code) {
    case 200:
        return "HTTP/1.1 200 OK\r\n";
    case 400:
        return "HTTP/1.1 400 Bad Request\r\n";
    case 403:
        return "HTTP/1.1 403 Forbidden\r\n";
    case 413:
        return "HTTP/1.1 413 Payload Too Large\r\n";
    case 414:
        return "HTTP/1.1 414 URI Too Long\r\n";
    case 426:
        return "HTTP/1.1 426 Upgrade Required\r\n";
    case 431:
        return "HTTP/1.1 431 Request Header Fields Too Large\r\n";
    case 503:
        return "HTTP/1.1 503 Service Unavailable\r\n";
    default:
        return "HTTP/1.1 404 Not Found\r\n";
    }
}

// For body "ok" and code 400 this yields the 400 status line, Content-Length: 2, a blank line,
// then "ok\r\n".
QByteArray CSocketManage::textReply(const QByteArray& body, int code)
{
    // The line break after the body is not part of it: Content-Length leaves it out.
    return statusLine(code) +
           "Content-type: text/plain\r\n"
           "Access-Control-Allow-Origin: *\r\n"
           "Content-Length: " +
           QByteArray::number(body.size()) +
           "\r\n"
           "Connection: close\r\n\r\n" +
           body + "\r\n";
}

qint64 CSocketManage::sendTextReply(const QByteArray& body, int code, int socket)
{
    return sendBytes(socket, textReply(body, code));
}

QByteArray CSocketManage::fileHeader(ContentKind kind, qint64 contentLength)
{
    static const QByteArray notFoundPage =
        "<html><head><title>404 File Not Found</title></head>\n"
        "<body>The requested URL was not found on this server</body></html>\n";
    const bool notFound = kind == KindNotFound;
    // KindNotFound forces status 404 and, through contentTypeLine, the application/binary type;
    // Content-Length then counts the page, not contentLength.
    QByteArray head = statusLine(notFound ? 404 : 200) + contentTypeLine(kind);
    if (isCachedKind(kind))
        head += "Cache-Control:max-age=315360000\r\n";
    head += "Access-Control-Allow-Origin: *\r\n"
            "Access-Control-Allow-Headers: Origin, X-Requested-With, Content-Type, Accept\r\n"
            "Expires: 0\r\n"
            "Content-Length: " +
            QByteArray::number(notFound ? notFoundPage.size() : contentLength) +
            "\r\n"
            "Connection: close\r\n\r\n";
    if (notFound)
        head += notFoundPage;
    return head;
}

int CSocketManage::makeFileHeader(ContentKind kind, qint64 contentLength, int socket)
{
    const QByteArray head = fileHeader(kind, contentLength);
    // sendBytes returns either -1 or the full length, so any shortfall maps to -1.
    return sendBytes(socket, head) == head.size() ? 0 : -1;
}

int CSocketManage::removeDirContents(const QString& path, bool removeSelf)
{
    QDir dir(path);
    // Return codes: -2 when the folder is missing, -3 when a file or link cannot be removed, -4
    // when the folder itself cannot; the first failure stops the walk.
    if (!dir.exists())
        return -2;
    const QFileInfoList entries =
        dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo& entry : entries) {
        if (entry.isDir() && !entry.isSymLink()) {
            // removeSelf is passed down, so with false every subfolder is emptied but left in
            // place.
            const int rc = removeDirContents(entry.filePath(), removeSelf);
            if (rc != 0)
                return rc;
            continue;
        }
        // The entry is made owner-readable and writable first; removal is attempted whether or not
        // that succeeds.
        QFile::setPermissions(entry.filePath(), QFile::ReadOwner | QFile::WriteOwner);
        if (!QFile::remove(entry.filePath()))
            return -3;
    }
    if (removeSelf && !dir.rmdir(dir.absolutePath()))
        return -4;
    return 0;
}

bool CSocketManage::removeDirRecursively(const QString& path)
{
    QDir dir(path);
    if (!dir.exists())
        return true;
    // Folders first, then files; a link to a folder is removed as a link, never followed.
    const QFileInfoList entries = dir.entryInfoList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::DirsFirst);
    for (const QFileInfo& entry : entries) {
        const bool ok = entry.isDir() && !entry.isSymLink() ? removeDirRecursively(entry.filePath())
                                                            : QFile::remove(entry.filePath());
        // The first entry that cannot be removed stops the walk and leaves the rest in place.
        if (!ok)
            return false;
    }
    return dir.rmdir(dir.absolutePath());
}

bool CSocketManage::unzipFile(const QString& zipPath, const QString& destFolder,
                              quint64 maxUnpackedBytes)
{
    // Entry by entry, straight to disk, with the firmware unzipper's limits; an entry that
    // cannot be written whole (or would leave the folder) fails it and takes back the rest.
    return UnzipToFolder(QFile::encodeName(zipPath).constData(),
                         QFile::encodeName(ensurePath(destFolder)).constData(),
                         maxUnpackedBytes) == 0;
}

QString CSocketManage::ensurePath(const QString& path)
{
    QDir().mkpath(path);
    return path;
}

QString CSocketManage::fileMd5Hex(const QString& path)
{
    // encodeName gives the path in the file system's local encoding for fopen; a file that cannot
    // be opened yields an empty string.
    FILE* file = fopen(QFile::encodeName(path).constData(), "rb");
    if (!file)
        return {};
    const std::array<uint32_t, 4> words = Md5File(file);
    fclose(file);
    QByteArray digest;
    // Each 32-bit word is written low byte first, so 0x01020304 becomes 04 03 02 01; four words
    // give 16 bytes, and toHex turns them into 32 lowercase hex characters.
    for (uint32_t word : words)
        for (int b = 0; b < 4; ++b)
            digest.append(char((word >> (8 * b)) & 0xff));
    return QString::fromLatin1(digest.toHex());
}
