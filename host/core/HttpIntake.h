#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <vector>

#include <QDeadlineTimer>
#include <QElapsedTimer>

#include "HttpRequest.h"
#include "OutgoingReply.h"
#include "PeerOwner.h"

// The hand-made server's accept loop. The requests of all connections are read in one poll
// over all of them, each as its bytes arrive, so an idle or trickling client holds up nobody;
// a request, once whole or judged, goes to the handler together with its connection. A reply
// the handler gives back is sent from the same poll, as the connection takes it, and the
// connection is closed once it is out: a slow reader holds up nobody either, and a reply that
// needs no waiting costs no hand-over to another thread. Another account's connections are
// turned away as they are accepted (AcceptGate), and a refused request is answered and drained
// here too, without a thread.
class HttpIntake
{
public:
    // Connections read or answered at once; further clients wait in the listener's backlog
    // meanwhile.
    static constexpr int kMaxReading = 256;
    // While every place is taken and another client waits, a request that has had this long
    // and brings fewer than kKeepPlaceBytes a second gives up its place, the one that brought
    // fewest bytes lately first (the one read longest of those): clients that trickle hold up
    // newcomers no longer, and an upload under way, however slow its link, keeps its place.
    static constexpr int kShedAfterMs = 1000;
    static constexpr qint64 kKeepPlaceBytes = 1024;
    // How long a refused client may go on sending before its connection is dropped.
    static constexpr int kDrainMs = 1000;

    struct Arrival {
        int socket = -1;
        PeerOwner::Peer peer = PeerOwner::Peer::OtherUser; // OwnUser or OtherComputer
        HttpRequestReader reader;                          // Complete, Incomplete or Nothing
    };
    // Either takes the connection over and returns null, or returns the reply to send on it.
    using Handler = std::function<std::unique_ptr<OutgoingReply>(Arrival&&)>;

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
        PeerOwner::Peer peer;
        HttpRequestReader reader;
        QDeadlineTimer firstByte;
        QDeadlineTimer whole;
        QDeadlineTimer sheddable;
        // Bytes brought in the window of kShedAfterMs that `window` started, and in the one
        // before it.
        QElapsedTimer window;
        qint64 windowBytes = 0;
        qint64 previousWindowBytes = 0;
    };
    struct Replying {
        int socket;
        std::unique_ptr<OutgoingReply> reply;
        QDeadlineTimer stalled; // the peer took nothing for too long
        bool drainAfter;        // a refusal: the client may still be sending
    };
    struct Draining {
        int socket;
        QDeadlineTimer deadline;
    };

    int placesTaken() const;
    // A place can be made for a waiting client now.
    bool canShed() const;
    // Gives up the place of a drained refusal, or else of a request as kShedAfterMs says.
    void shedOne();
    static bool isSheddable(const Reading& reading);
    // How long until the request may give up its place, should it bring nothing more.
    static qint64 msUntilSheddable(const Reading& reading);
    static void countBytes(Reading& reading, qint64 bytes);
    // What the request brought in the last one or two windows.
    static qint64 recentBytes(const Reading& reading);
    void acceptOne();
    // With every descriptor taken, the client at the head of the backlog is taken with the
    // reserve one and told at once that the server is busy: clients are answered, and the
    // backlog does not fill with connections that nobody will ever take.
    void refuseOneWithReserve();
    static void refuseAsBusy(int client);
    // True when the request is finished and handed on.
    bool readFrom(Reading& reading);
    bool finishIfLate(Reading& reading);
    int msUntilNextDeadline() const;
    void handOn(Reading& reading);
    void startReply(int socket, std::unique_ptr<OutgoingReply> reply, bool drainAfter);
    // True when the reply is out or given up; the connection is closed or drained then.
    bool pushReply(Replying& replying);
    // True when the refused client has stopped sending; the connection is closed then.
    bool drain(Draining& draining);

    int m_nListener;
    int m_nReserve = -1; // a descriptor held back for refuseOneWithReserve
    Handler m_handler;
    std::list<Reading> m_reading;
    std::list<Replying> m_replying;
    std::list<Draining> m_draining;
    std::vector<char> m_receiveBuffer;
};
