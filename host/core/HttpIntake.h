#pragma once

#include <atomic>
#include <functional>
#include <list>

#include <QDeadlineTimer>

#include "HttpRequest.h"

// The hand-made server's accept loop. The requests of all connections are read in one poll
// over all of them, each as its bytes arrive, so an idle or trickling client holds up nobody;
// a request, once whole or judged, goes to the handler together with its connection.
class HttpIntake
{
public:
    // Connections read at once; further clients wait in the listener's backlog meanwhile.
    static constexpr int kMaxReading = 256;

    struct Arrival {
        int socket = -1;
        HttpRequestReader reader; // Complete, Incomplete, Refused or Nothing
    };
    using Handler = std::function<void(Arrival&&)>;

    HttpIntake(int listener, Handler handler);
    // Closes the connections still being read.
    ~HttpIntake();
    HttpIntake(const HttpIntake&) = delete;
    HttpIntake& operator=(const HttpIntake&) = delete;

    // Returns once `stop` is set; the owner shuts the listener down to wake it.
    void run(const std::atomic<bool>& stop);

private:
    struct Reading {
        int socket;
        HttpRequestReader reader;
        QDeadlineTimer firstByte;
        QDeadlineTimer whole;
    };

    void acceptAll();
    // True when the request is finished and handed on.
    bool readFrom(Reading& reading);
    bool finishIfLate(Reading& reading);
    int msUntilNextDeadline() const;
    void handOn(Reading& reading);

    int m_nListener;
    Handler m_handler;
    std::list<Reading> m_reading;
};
