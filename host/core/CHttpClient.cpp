#include "CHttpClient.h"

#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

CHttpClient::CHttpClient(QObject* parent) : QObject(parent) {}

int CHttpClient::get(const QString& url, QString& out, int timeoutMs)
{
    QByteArray body;
    const int code = run(Method::Get, url, {}, body, timeoutMs);
    if (code == Success)
        out = QString::fromUtf8(body);
    return code;
}

int CHttpClient::postJson(const QString& url, const QString& body, QString& out, int timeoutMs)
{
    QByteArray replyBody;
    const int code = run(Method::PostJson, url, body.toUtf8(), replyBody, timeoutMs);
    if (code == Success)
        out = QString::fromUtf8(replyBody);
    return code;
}

int CHttpClient::downloadFile(const QString& url, const QString& filePath, int timeoutMs)
{
    QByteArray body;
    const int code = run(Method::Get, url, {}, body, timeoutMs);
    if (code != Success)
        return code;
    if (body.isEmpty())
        return EmptyBody;
    QFile file(filePath);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return CreateFileFailed;
    if (file.write(body) != body.size()) {
        file.close();
        file.remove();
        return CreateFileFailed;
    }
    return Success;
}

int CHttpClient::run(Method method, const QString& url, const QByteArray& body,
                     QByteArray& replyBody, int timeoutMs)
{
    if (!m_pManager) {
        m_pManager = new (std::nothrow) QNetworkAccessManager(this);
        if (!m_pManager)
            return NoNetworkManager;
    }

    // TLS peers are verified with the system's trust store (Qt's default configuration).
    QNetworkRequest request{QUrl(url)};
    QNetworkReply* reply = nullptr;
    if (method == Method::PostJson) {
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        request.setHeader(QNetworkRequest::ContentLengthHeader, body.size());
        reply = m_pManager->post(request, body);
    } else {
        reply = m_pManager->get(request);
    }

    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    if (timeoutMs >= 0)
        timer.start(timeoutMs);
    if (!reply->isFinished())
        loop.exec(QEventLoop::ExcludeUserInputEvents);

    int code = Success;
    if (!reply->isFinished()) {
        code = TimedOut;
        reply->abort();
    } else if (reply->error() != QNetworkReply::NoError) {
        code = mapReplyError(reply);
    } else {
        replyBody = reply->readAll();
    }
    timer.stop();
    reply->disconnect();
    reply->deleteLater();
    return code;
}

int CHttpClient::mapReplyError(const QNetworkReply* reply)
{
    switch (reply->error()) {
    case QNetworkReply::RemoteHostClosedError:
        return RemoteClosed;
    case QNetworkReply::HostNotFoundError:
        return HostNotFound;
    case QNetworkReply::TimeoutError:
        return TimedOut;
    case QNetworkReply::ContentAccessDenied:
        return AccessDenied;
    case QNetworkReply::ContentOperationNotPermittedError:
        return NotPermitted;
    case QNetworkReply::ContentNotFoundError:
        return NotFound;
    case QNetworkReply::ServiceUnavailableError:
        return ServiceUnavailable;
    case QNetworkReply::SslHandshakeFailedError:
        return TlsFailed;
    default:
        return OtherError;
    }
}

QString CHttpClient::errorString(int code)
{
    switch (code) {
    case CreateFileFailed:
        return QStringLiteral("Failed to create download file");
    case RemoteClosed:
        return QStringLiteral("The remote server closed the connection");
    case HostNotFound:
        return QStringLiteral("The remote host name was not found");
    case TimedOut:
        return QStringLiteral("The connection to the remote server timed out");
    case AccessDenied:
        return QStringLiteral("The access to the remote content was denied");
    case NotPermitted:
        return QStringLiteral("The operation requested on the remote content is not permitted");
    case NotFound:
        return QStringLiteral("The remote content was not found at the server");
    case ServiceUnavailable:
        return QStringLiteral("The server is unable to handle the request at this time.");
    case TlsFailed:
        return QStringLiteral("The secure connection to the remote server could not be verified");
    default:
        return QStringLiteral("%1:%2").arg(tr("Unknow Err")).arg(code);
    }
}
