/*
 * Shares out a fixed number of tickets among clients keyed by byte strings. m_held lists each
 * client's tickets oldest first, and m_places maps each ticket back to its client and yield
 * callback; both are changed together under m_mutex. take() may evict another client's oldest
 * ticket and runs that ticket's callback after the lock is released, while give() returns a
 * ticket.
 */
#include "ClientQuota.h"

#include <algorithm>

#include <QMutexLocker>

ClientQuota::ClientQuota(int perClient, int total) : m_nPerClient(perClient), m_nTotal(total) {}

ClientQuota::Ticket ClientQuota::take(const QByteArray& client, Yield yield)
{
    Yield yielded;
    Ticket yieldedPlace = 0;
    Ticket ticket = 0;
    {
        QMutexLocker lock(&m_mutex);
        const int held = int(m_held.value(client).size());
        if (held >= m_nPerClient)
            return 0;
        if (m_places.size() >= m_nTotal) {
            // richestAbove needs a holder with at least held + 2 places: a client holding 1 can
            // take from one holding 3, but not from one holding 2.
            const auto richest = richestAbove(held);
            if (richest == m_held.end())
                return 0;
            std::deque<Ticket>& theirs = richest.value();
            yieldedPlace = theirs.front();
            yielded = std::move(m_places[yieldedPlace].yield);
            m_places.remove(yieldedPlace);
            theirs.pop_front();
            if (theirs.empty())
                m_held.erase(richest);
        }
        // Tickets start at 1, so 0 stays free to mean refusal.
        ticket = m_nNextTicket++;
        m_held[client].push_back(ticket);
        m_places.insert(ticket, {client, std::move(yield)});
    }
    if (yielded)
        yielded(yieldedPlace);
    return ticket;
}

ClientQuota::Holdings::iterator ClientQuota::richestAbove(int held)
{
    auto richest = m_held.end();
    int most = held + 1;
    for (auto it = m_held.begin(); it != m_held.end(); ++it) {
        if (int(it.value().size()) > most) {
            most = int(it.value().size());
            richest = it;
        }
    }
    return richest;
}

void ClientQuota::give(Ticket ticket)
{
    QMutexLocker lock(&m_mutex);
    const auto place = m_places.find(ticket);
    if (place == m_places.end())
        return;
    std::deque<Ticket>& held = m_held[place->client];
    held.erase(std::find(held.begin(), held.end(), ticket));
    if (held.empty())
        m_held.remove(place->client);
    m_places.erase(place);
}
