#pragma once

#include <atomic>
#include <memory>

#include <QHash>
#include <QMutex>
#include <QString>

#include "CUserLoginInfo.h"
#include "ContentKind.h"

// Sentamo's connection registry: the session counter both browser-facing servers share, the
// browser web-socket server's port, the hand-made server's web-socket sessions, and file
// routines shared by the web-package update and the test services.
class CSocketManage
{
public:
    static CSocketManage* getInstance();

    // Session ids name one session in the whole process, whichever server opened it.
    int takeNextSessionId();
    // The id the next session will get.
    int peekNextSessionId() const { return m_nNextSessionId.load(); }

    void setWebSocketPort(int port) { m_nWebSocketPort = port; }
    int webSocketPort() const { return m_nWebSocketPort; }

    // Hand-made server web-socket sessions: session id -> socket, socket -> record.
    void setSessionSocket(int sessionId, int socket);
    int sessionSocket(int sessionId) const; // -1 when unknown
    void removeSession(int sessionId);
    void setRecord(int socket, std::shared_ptr<CUserLoginInfo> record);
    std::shared_ptr<CUserLoginInfo> record(int socket) const;
    void removeRecord(int socket);

    // The hand-made server's open web-socket sessions, at most kMaxSockets.
    static constexpr int kMaxSockets = 4;
    int addSocket(int socket, int& out);
    void removeSocket(int socket);
    int containsSocket(int socket, int& out) const;

    // How long a reply waits each time its peer's socket is full.
    static constexpr int kReplyTimeoutSeconds = 3;
    // Sends every byte, waiting at most `timeoutSeconds` for the socket each time it is full.
    // The number of bytes sent, or -1.
    static qint64 sendAll(int socket, const char* data, qint64 length, int timeoutSeconds);
    // Waits until the socket takes bytes again; false after `timeoutSeconds` or on its failure.
    static bool waitWritable(int socket, int timeoutSeconds);

    // HTTP replies of the hand-made server. Every reply ends its connection.
    // "HTTP/1.1 <code> <text>\r\n" for 200, 400, 403, 413, 414, 426, 431 and 503; 404 for any
    // other.
    static QByteArray statusLine(int code);
    // A plain-text reply with the status line of `code`.
    static QByteArray textReply(const QByteArray& body, int code);
    // Sends textReply(). The bytes sent, or -1.
    static qint64 sendTextReply(const QByteArray& body, int code, int socket);
    // The head of a file reply of `contentLength` bytes; for KindNotFound the whole not-found
    // page.
    static QByteArray fileHeader(ContentKind kind, qint64 contentLength);
    // Sends fileHeader(): 0, or -1 when not every byte went out.
    static int makeFileHeader(ContentKind kind, qint64 contentLength, int socket);

    static int removeDirContents(const QString& path, bool removeSelf);
    static bool removeDirRecursively(const QString& path);
    // Refuses archives with entries that would land outside `destFolder`, and stops where
    // the unpacked files would pass `maxUnpackedBytes`.
    static bool unzipFile(const QString& zipPath, const QString& destFolder,
                          quint64 maxUnpackedBytes);
    static QString ensurePath(const QString& path);
    static QString fileMd5Hex(const QString& path);

private:
    CSocketManage() = default;

    std::atomic<int> m_nNextSessionId{1};
    std::atomic<int> m_nWebSocketPort{0};

    mutable QMutex m_sessionMutex; // the session and record maps are shared by several threads
    QHash<int, int> m_sessions;
    QHash<int, std::shared_ptr<CUserLoginInfo>> m_records;

    mutable QMutex m_socketMutex;
    QHash<int, int> m_sockets;
};
