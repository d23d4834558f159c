#pragma once

#include <QByteArray>
#include <QRunnable>

class QThreadPool;

// Relays one HTTP POST for the page ("MainType" 202): posts "Req" to "Url" as JSON and
// answers the response body, or the failure. Runs on the relays' own thread pool, so targets
// that never answer hold up neither other relays nor the rest of the server, and owns the
// request's socket until it closes it.
class CGIReqThreadTask : public QRunnable
{
public:
    // Relays that wait for their targets at once; more wait for a free thread.
    static constexpr int kMaxConcurrent = 16;
    static QThreadPool& pool();

    // The POST waits "Time" less 1000 ms, kept within these bounds.
    static constexpr int kMinTimeoutMs = 1000;
    static constexpr int kMaxTimeoutMs = 60000;
    // Larger answers are refused rather than relayed; they are read no further.
    static constexpr int kMaxAnswerBytes = 1024 * 1024;
    static constexpr int kRetAnswerTooLarge = 1016;

    CGIReqThreadTask(const QByteArray& request, int socket);
    void run() override;

private:
    QByteArray m_request;
    int m_nSocket;
};
