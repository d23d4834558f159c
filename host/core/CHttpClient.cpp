/*
 * Blocking HTTP requests on the caller's thread: get, postJson and downloadFile each hand run a
 * sink for the body pieces, and run makes the client's network manager on first use, builds an
 * HttpExchange and waits in a local event loop until it finishes.
 */
#include "CHttpClient.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QSaveFile>

#include "common/SaveWhole.h"

CHttpClient::CHttpClient(QObject* parent) : QObject(parent) {}

int CHttpClient::get(const QString& url, QString& out, int timeoutMs)
{
    QByteArray body;
    const int code = run(
        HttpExchange::Method::Get, url, {},
        [&body](const QByteArray& piece) {
            body += piece;
            return true;
        },
        timeoutMs);
    // On failure the output string is left as it was.
    if (code == Success)
        out = QString::fromUtf8(body);
    return code;
}

int CHttpClient::postJson(const QString& url, const QString& body, QString& out, int timeoutMs)
{
    QByteArray replyBody;
    const int code = run(
        HttpExchange::Method::PostJson, url, body.toUtf8(),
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
    // QSaveFile writes to a temporary file and replaces filePath only when committed.
    QSaveFile file(filePath);
    if (!file.open(QIODevice::WriteOnly))
        return CreateFileFailed;
    qint64 written = 0;
    const int code = run(
        HttpExchange::Method::Get, url, {},
        [&file, &written](const QByteArray& piece) {
            written += piece.size();
            return file.write(piece) == piece.size();
        },
        timeoutMs);
    if (code != Success) {
        file.cancelWriting();
        return code;
    }
    // A successful but empty body is refused as EmptyBody, so an empty reply never replaces the
    // file.
    if (written == 0) {
        file.cancelWriting();
        return EmptyBody;
    }
    // A failed commit reports CreateFileFailed, the same as a file that could not be opened.
    return commitWhole(file) ? Success : CreateFileFailed;
}

int CHttpClient::run(HttpExchange::Method method, const QString& url, const QByteArray& body,
                     const Sink& sink, int timeoutMs)
{
    if (!m_pManager) {
        // Parented to the client, the manager is deleted with it and reused by every later
        // request.
        m_pManager = new (std::nothrow) QNetworkAccessManager(this);
        if (!m_pManager)
            return NoNetworkManager;
    }
    HttpExchange exchange(*m_pManager, method, url, body, timeoutMs, m_nMaxBodyBytes, sink);
    // An exchange can be finished as soon as it is built, for instance with a time-out of 0; a
    // loop started then would wait for a signal that has already passed.
    if (!exchange.isFinished()) {
        QEventLoop loop;
        connect(&exchange, &HttpExchange::finished, &loop, &QEventLoop::quit);
        // User input waits, but timers and network events still run, so other queued work on this
        // thread can run during the request.
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    return exchange.result();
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
        // Codes with no text of their own, such as EmptyBody, read as the translated "Unknow Err"
        // and the number, e.g. ":4".
        return QStringLiteral("%1:%2").arg(tr("Unknow Err")).arg(code);
    }
}
