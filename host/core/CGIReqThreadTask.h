#pragma once

#include <QByteArray>
#include <QRunnable>

// Relays one HTTP POST for the page ("MainType" 202): posts "Req" to "Url" as JSON and
// answers the response body, or the failure. Runs on the global thread pool and owns the
// request's socket until it closes it.
class CGIReqThreadTask : public QRunnable
{
public:
    // The POST waits "Time" less 1000 ms, kept within these bounds.
    static constexpr int kMinTimeoutMs = 1000;
    static constexpr int kMaxTimeoutMs = 60000;
    // Larger answers are refused rather than relayed.
    static constexpr int kMaxAnswerBytes = 1024 * 1024;
    static constexpr int kRetAnswerTooLarge = 1016;

    CGIReqThreadTask(const QByteArray& request, int socket);
    void run() override;

private:
    QByteArray m_request;
    int m_nSocket;
};
