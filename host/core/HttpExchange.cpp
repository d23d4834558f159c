/*
 * Runs one GET or JSON POST through a QNetworkAccessManager and streams the answer's body to a
 * sink callback in pieces. The constructor starts the request and an optional single-shot timeout.
 * readyRead feeds takeBody, and the reply's finished signal runs onReplyFinished. The timer, a
 * body over its cap, or a sink that refuses a piece can end the exchange early. finish runs at
 * most once: it records the CHttpClient code, detaches and aborts the reply, and emits finished.
 * Destroying an unfinished exchange aborts the reply without emitting anything.
 */
#include "HttpExchange.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include "CHttpClient.h"

namespace {

// What the network layer holds of a body before it is taken: a fast peer waits for the reader.
constexpr qint64 kReadBufferBytes = 256 * 1024;

} // namespace

HttpExchange::HttpExchange(QNetworkAccessManager& manager, Method method, const QString& url,
                           const QByteArray& body, int timeoutMs, qint64 maxBodyBytes, Sink sink,
                           QObject* parent)
    : QObject(parent), m_nMaxBodyBytes(maxBodyBytes), m_sink(std::move(sink))
{
    // TLS peers are verified with the system's trust store (Qt's default configuration).
    QNetworkRequest request{QUrl(url)};
    if (method == Method::PostJson) {
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        request.setHeader(QNetworkRequest::ContentLengthHeader, body.size());
        m_pReply = manager.post(request, body);
    } else {
        m_pReply = manager.get(request);
    }
    m_pReply->setReadBufferSize(kReadBufferBytes);
    connect(m_pReply, &QNetworkReply::readyRead, this, &HttpExchange::takeBody);
    connect(m_pReply, &QNetworkReply::finished, this, &HttpExchange::onReplyFinished);
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, [this] { finish(CHttpClient::TimedOut); });
    // A negative timeout leaves the timer stopped, so the exchange lasts until the reply ends. A
    // timeout of zero fires at the event loop's next turn.
    if (timeoutMs >= 0)
        m_timer.start(timeoutMs);
}

HttpExchange::~HttpExchange()
{
    if (!m_bFinished) {
        m_bFinished = true;
        m_pReply->disconnect(this);
        m_pReply->abort();
        m_pReply->deleteLater();
    }
}

// The body of an error answer is not kept.
void HttpExchange::takeBody()
{
    const QByteArray piece = m_pReply->readAll();
    const QVariant status = m_pReply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // An error answer's pieces are still read, so its buffer drains, but they are discarded and
    // not counted. A cap of zero or less means no cap. For example, with a cap of 1000, pieces of
    // 600 and 500 end the exchange with TooLarge on the second piece, and that piece never reaches
    // the sink.
    if (status.isValid() && status.toInt() >= 400)
        return;
    m_nReceived += piece.size();
    if (m_nMaxBodyBytes > 0 && m_nReceived > m_nMaxBodyBytes)
        finish(CHttpClient::TooLarge);
    else if (!piece.isEmpty() && !m_sink(piece))
        finish(CHttpClient::CreateFileFailed);
}

void HttpExchange::onReplyFinished()
{
    if (m_pReply->error() != QNetworkReply::NoError) {
        finish(mapReplyError(m_pReply));
        return;
    }
    // The last bytes can arrive with finished instead of readyRead, so they are taken before
    // Success is reported. If that take already ended the exchange with TooLarge or a sink
    // failure, the later finish call is ignored.
    takeBody();
    finish(CHttpClient::Success);
}

void HttpExchange::finish(int code)
{
    if (m_bFinished)
        return;
    m_bFinished = true;
    m_nResult = code;
    m_timer.stop();
    // Aborting a running reply finishes it at once: nothing of it may reach us any more.
    m_pReply->disconnect(this);
    if (!m_pReply->isFinished())
        m_pReply->abort();
    m_pReply->deleteLater();
    emit finished(code);
}

int HttpExchange::mapReplyError(const QNetworkReply* reply)
{
    switch (reply->error()) {
    case QNetworkReply::RemoteHostClosedError:
        return CHttpClient::RemoteClosed;
    case QNetworkReply::HostNotFoundError:
        return CHttpClient::HostNotFound;
    case QNetworkReply::TimeoutError:
        return CHttpClient::TimedOut;
    case QNetworkReply::ContentAccessDenied:
        return CHttpClient::AccessDenied;
    case QNetworkReply::ContentOperationNotPermittedError:
        return CHttpClient::NotPermitted;
    case QNetworkReply::ContentNotFoundError:
        return CHttpClient::NotFound;
    case QNetworkReply::ServiceUnavailableError:
        return CHttpClient::ServiceUnavailable;
    case QNetworkReply::SslHandshakeFailedError:
        return CHttpClient::TlsFailed;
    default:
        return CHttpClient::OtherError;
    }
}
