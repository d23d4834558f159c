#pragma once

#include <QObject>
#include <QString>

#include "HttpExchange.h"

class QNetworkAccessManager;

// Synchronous HTTP client: each request waits in a local event loop for its reply or its
// time-out. Bodies are taken as they arrive, so a download goes to its file piece by piece and
// a body longer than the client's limit is cut off, never held whole. Used on the thread that
// created it.
class CHttpClient : public QObject
{
    Q_OBJECT
public:
    enum Result {
        Success = 0,
        OtherError = 1,
        NoNetworkManager = 2,
        CreateFileFailed = 3,
        EmptyBody = 4,
        RemoteClosed = 5,
        HostNotFound = 6,
        TimedOut = 7,
        AccessDenied = 8,
        NotPermitted = 9,
        NotFound = 10,
        ServiceUnavailable = 11,
        // The TLS peer could not be verified (bad certificate, wrong host, failed handshake).
        TlsFailed = 12,
        // The body is longer than setMaxBodyBytes allows; nothing of it is kept.
        TooLarge = 13,
    };

    explicit CHttpClient(QObject* parent = nullptr);

    // The longest body a request takes; 0, the default, takes any length.
    void setMaxBodyBytes(qint64 bytes) { m_nMaxBodyBytes = bytes; }

    // Time-out in milliseconds: positive waits that long, 0 gives up at once, negative waits
    // for the reply however long it takes.
    int get(const QString& url, QString& out, int timeoutMs);
    int postJson(const QString& url, const QString& body, QString& out, int timeoutMs);
    int downloadFile(const QString& url, const QString& filePath, int timeoutMs);

    static QString errorString(int code);

private:
    using Sink = HttpExchange::Sink;
    int run(HttpExchange::Method method, const QString& url, const QByteArray& body,
            const Sink& sink, int timeoutMs);

    QNetworkAccessManager* m_pManager = nullptr;
    qint64 m_nMaxBodyBytes = 0;
};
