#pragma once

#include <QByteArray>
#include <QObject>

class QNetworkAccessManager;

// Relays one HTTP POST for the page ("MainType" 202): posts "Req" to "Url" as JSON and
// answers the response body, or the failure. Relays wait for their targets on the network
// thread, each on a connection of its own, so targets that never answer hold up neither other
// relays nor the rest of the server. A relay owns the request's socket until it closes it.
class CGIReqThreadTask : public QObject
{
public:
    // Relays that wait for their targets at once, of one client and of all together; a further
    // one is answered at once with the failure CHttpClient::ServiceUnavailable. A client is a
    // page's origin at an address, so a page that keeps its relays waiting takes no other
    // page's; once all places are taken, a client holding fewer takes the oldest place of the
    // one holding most, whose relay is answered with that failure then.
    static constexpr int kMaxWaitingPerClient = 128;
    static constexpr int kMaxWaiting = 4 * kMaxWaitingPerClient;

    // The POST waits "Time" less 1000 ms, kept within these bounds.
    static constexpr int kMinTimeoutMs = 1000;
    static constexpr int kMaxTimeoutMs = 60000;
    // Larger answers are refused rather than relayed; they are read no further.
    static constexpr int kMaxAnswerBytes = 1024 * 1024;
    static constexpr int kRetAnswerTooLarge = 1016;

    // Takes the connection over and relays the request (the command's body from its first
    // "{") for `client`. Any thread.
    static void start(const QByteArray& request, int socket, const QByteArray& client);

private:
    CGIReqThreadTask(int socket, int mainType);
    ~CGIReqThreadTask() override;
    static void begin(const QByteArray& request, int socket, const QByteArray& client);
    void answer(int code);
    void answerFailure(int code);

    int m_nSocket;
    int m_nMainType;
    quint64 m_nPlace = 0; // the waiting place this relay holds
    bool m_bAnswered = false;
    QNetworkAccessManager* m_pManager = nullptr;
    QByteArray m_answer;
};
