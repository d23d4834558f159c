#pragma once

#include <deque>
#include <functional>

#include <QByteArray>
#include <QHash>
#include <QMutex>

// Places for work that waits, shared out among clients: one client holds at most `perClient`
// of them and all clients together at most `total`. Once the total is used up, a client that
// holds at least two places fewer than the one holding most takes that one's oldest place, so
// that a client holding many places under several names (origins, addresses) still leaves
// every other client a share. Any thread.
class ClientQuota
{
public:
    using Ticket = quint64;
    // Called with the place, outside the quota's lock and on the taking client's thread, when
    // a place is taken away from its holder: the work it held is to be answered as refused.
    // The place is gone already; giving it back changes nothing.
    using Yield = std::function<void(Ticket)>;

    ClientQuota(int perClient, int total);

    // 0 when `client`'s share or the total is used up and no place can be taken over; then
    // nothing is taken.
    Ticket take(const QByteArray& client, Yield yield = {});
    void give(Ticket ticket);

private:
    struct Place {
        QByteArray client;
        Yield yield;
    };
    using Holdings = QHash<QByteArray, std::deque<Ticket>>; // client -> its places, oldest first

    // The client whose oldest place a client holding `held` places may take over; end() when
    // none holds enough more. Under m_mutex.
    Holdings::iterator richestAbove(int held);

    const int m_nPerClient;
    const int m_nTotal;
    QMutex m_mutex;
    Holdings m_held;
    QHash<Ticket, Place> m_places;
    Ticket m_nNextTicket = 1;
};
