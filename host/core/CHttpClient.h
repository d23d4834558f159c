#pragma once

#include <QObject>
#include <QString>

class QNetworkAccessManager;
class QNetworkRequest;
class QNetworkReply;

// Synchronous HTTP client: each request waits in a local event loop for its reply or its
// time-out. Used on the thread that created it.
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
    };

    explicit CHttpClient(QObject* parent = nullptr);

    // Time-out in milliseconds: positive waits that long, 0 gives up at once, negative waits
    // for the reply however long it takes.
    int get(const QString& url, QString& out, int timeoutMs);
    int postJson(const QString& url, const QString& body, QString& out, int timeoutMs);
    int downloadFile(const QString& url, const QString& filePath, int timeoutMs);

    static QString errorString(int code);

private:
    enum class Method { Get, PostJson };
    int run(Method method, const QString& url, const QByteArray& body, QByteArray& replyBody,
            int timeoutMs);
    static int mapReplyError(const QNetworkReply* reply);

    QNetworkAccessManager* m_pManager = nullptr;
};
