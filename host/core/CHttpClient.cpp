#include "CHttpClient.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSaveFile>
#include <QTimer>

#include "common/SaveWhole.h"

namespace {

// What the network layer holds of a body before it is taken: a fast peer waits for the reader.
constexpr qint64 kReadBufferBytes = 256 * 1024;

} // namespace

CHttpClient::CHttpClient(QObject* parent) : QObject(parent) {}

int CHttpClient::get(const QString& url, QString& out, int timeoutMs)
{
    QByteArray body;
    const int code = run(
        Method::Get, url, {},
        [&body](const QByteArray& piece) {
            body += piece;
            return true;
        },
        timeoutMs);
    if (code == Success)
        out = QString::fromUtf8(body);
    return code;
}

int CHttpClient::postJson(const QString& url, const QString& body, QString& out, int timeoutMs)
{
    QByteArray replyBody;
    const int code = run(
        Method::PostJson, url, body.toUtf8(),
        [&replyBody](const QByteArray& piece) {
            replyBody += piece;
            return true;
        },
        timeoutMs);
    if (code == Success)
        out = QString::fromUtf8(replyBody);
    return code;
}

// The file is written beside its place and takes it only when the whole body has come, so a
// failed download leaves whatever was there before.
int CHttpClient::downloadFile(const QString& url, const QString& filePath, int timeoutMs)
{
    QSaveFile file(filePath);
    if (!file.open(QIODevice::WriteOnly))
        return CreateFileFailed;
    qint64 written = 0;
    const int code = run(
        Method::Get, url, {},
        [&file, &written](const QByteArray& piece) {
            written += piece.size();
            return file.write(piece) == piece.size();
        },
        timeoutMs);
    if (code != Success) {
        file.cancelWriting();
        return code;
    }
    if (written == 0) {
        file.cancelWriting();
        return EmptyBody;
    }
    return commitWhole(file) ? Success : CreateFileFailed;
}

int CHttpClient::run(Method method, const QString& url, const QByteArray& body, const Sink& sink,
                     int timeoutMs)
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
    reply->setReadBufferSize(kReadBufferBytes);

    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    int code = Success;
    qint64 received = 0;
    connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    connect(reply, &QNetworkReply::readyRead, &loop, [&] {
        if (code == Success)
            code = takeBody(reply, sink, received);
        if (code != Success)
            loop.quit();
    });
    connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    if (timeoutMs >= 0)
        timer.start(timeoutMs);
    if (!reply->isFinished() && code == Success)
        loop.exec(QEventLoop::ExcludeUserInputEvents);

    if (code != Success) {
        reply->abort();
    } else if (!reply->isFinished()) {
        code = TimedOut;
        reply->abort();
    } else if (reply->error() != QNetworkReply::NoError) {
        code = mapReplyError(reply);
    } else {
        code = takeBody(reply, sink, received);
    }
    timer.stop();
    reply->disconnect();
    reply->deleteLater();
    return code;
}

// Hands what has come of the body to the sink; the body of an error answer is not kept.
int CHttpClient::takeBody(QNetworkReply* reply, const Sink& sink, qint64& received) const
{
    const QByteArray piece = reply->readAll();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid() && status.toInt() >= 400)
        return Success;
    received += piece.size();
    if (m_nMaxBodyBytes > 0 && received > m_nMaxBodyBytes)
        return TooLarge;
    return piece.isEmpty() || sink(piece) ? Success : CreateFileFailed;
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
    case TooLarge:
        return QStringLiteral("The remote content is larger than allowed");
    default:
        return QStringLiteral("%1:%2").arg(tr("Unknow Err")).arg(code);
    }
}
