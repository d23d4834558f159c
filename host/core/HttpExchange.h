#pragma once

#include <functional>

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>

class QNetworkAccessManager;
class QNetworkReply;

// One HTTP request that waits for its reply without holding its thread: it runs in the event
// loop of the thread that made it and reports its result once, through `finished`, with the
// result codes of CHttpClient. The body is handed to the sink piece by piece as it arrives.
class HttpExchange : public QObject
{
    Q_OBJECT
public:
    enum class Method { Get, PostJson };
    // Takes the next piece of the body; false when it cannot be kept.
    using Sink = std::function<bool(const QByteArray&)>;

    // Sends the request at once. Time-out in milliseconds: positive waits that long, 0 gives
    // up at the first turn of the event loop, negative waits however long it takes. A body
    // longer than `maxBodyBytes` (0: any length) ends the request with TooLarge.
    HttpExchange(QNetworkAccessManager& manager, Method method, const QString& url,
                 const QByteArray& body, int timeoutMs, qint64 maxBodyBytes, Sink sink,
                 QObject* parent = nullptr);
    // A request still running is abandoned; `finished` is not emitted then.
    ~HttpExchange() override;

    bool isFinished() const { return m_bFinished; }
    int result() const { return m_nResult; }

signals:
    void finished(int code);

private:
    void takeBody();
    void onReplyFinished();
    void finish(int code);
    static int mapReplyError(const QNetworkReply* reply);

    QNetworkReply* m_pReply = nullptr;
    QTimer m_timer;
    qint64 m_nMaxBodyBytes;
    qint64 m_nReceived = 0;
    Sink m_sink;
    bool m_bFinished = false;
    int m_nResult = 0;
};
