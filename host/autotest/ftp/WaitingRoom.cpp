/*
 * Holds the clients that have not logged in, for the accept thread. One epoll set watches the
 * listening socket, tagged with nullptr, and each client's control socket, tagged with its
 * pointer. m_places maps each client to its node in m_silent or m_spoken, so it can be moved or
 * removed without a search, and m_perPeer counts connections per address. wait reports readiness,
 * afterServing moves a client on or lets it go, and makeRoom and endOverdue push clients out.
 */
#include "WaitingRoom.h"

#include <sys/epoll.h>

#include "FtpClient.h"

namespace {

constexpr int kEventsPerWait = 256;

bool watch(int epoll, int fd, void* data)
{
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.ptr = data;
    return ::epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &event) == 0;
}

} // namespace

WaitingRoom::WaitingRoom(int listenFd, int capacity)
    : m_epoll(::epoll_create1(EPOLL_CLOEXEC)), m_nCapacity(capacity)
{
    // The listening socket is the one entry without a client.
    if (m_epoll.isValid() && !watch(m_epoll.get(), listenFd, nullptr))
        m_epoll.close();
    m_sinceSweep.start();
}

WaitingRoom::~WaitingRoom()
{
    while (!m_places.empty())
        end(m_places.begin()->first);
}

bool WaitingRoom::wait(int timeoutMs, std::vector<Client*>& ready)
{
    // The cap makes the wait return often enough for endOverdue to sweep every kSweepMs while
    // anyone waits.
    if (!m_places.empty())
        timeoutMs = qMin(timeoutMs, kSweepMs);
    epoll_event events[kEventsPerWait];
    // When epoll_wait fails it returns -1, the loop runs zero times, and no clients or newcomers
    // are reported.
    const int count = ::epoll_wait(m_epoll.get(), events, kEventsPerWait, timeoutMs);
    bool newcomers = false;
    for (int i = 0; i < count; ++i) {
        // The set is level-triggered, so a client whose input was not all read is reported again
        // on the next wait.
        if (events[i].data.ptr)
            ready.push_back(static_cast<Client*>(events[i].data.ptr));
        else
            newcomers = true;
    }
    return newcomers;
}

void WaitingRoom::add(Client* client)
{
    // Room is made before the newcomer is watched, so the newcomer is never the one pushed out.
    if (size() >= m_nCapacity)
        makeRoom();
    if (!watch(m_epoll.get(), client->controlSocket(), client)) {
        // A client that cannot be watched is closed and deleted at once, so the caller must not
        // use the pointer after add.
        client->finish();
        delete client;
        return;
    }
    m_silent.push_back(client);
    m_places.emplace(client, Place{&m_silent, std::prev(m_silent.end())});
    ++m_perPeer[client->peer()];
}

Client* WaitingRoom::afterServing(Client* client)
{
    if (client->isStopped()) {
        end(client);
        return nullptr;
    }
    if (client->isLoggedIn()) {
        leave(client);
        return client;
    }
    Place& place = m_places.at(client);
    if (client->hasSpoken() && place.queue == &m_silent) {
        // splice moves the list node itself, so place.at stays valid and now points into m_spoken.
        m_spoken.splice(m_spoken.end(), m_silent, place.at);
        place.queue = &m_spoken;
    }
    return nullptr;
}

bool WaitingRoom::makeRoom()
{
    // Silent clients are pushed out first; within each queue the front is the one that has waited
    // longest.
    std::list<Client*>& queue = m_silent.empty() ? m_spoken : m_silent;
    if (queue.empty())
        return false;
    Client* client = queue.front();
    client->giveWay();
    end(client);
    return true;
}

void WaitingRoom::endOverdue()
{
    if (m_sinceSweep.elapsed() < kSweepMs)
        return;
    m_sinceSweep.restart();
    // Clients are collected first because end erases from m_places, which would break the loop's
    // iteration.
    std::vector<Client*> overdue;
    for (const auto& entry : m_places) {
        if (entry.first->hasWaitedTooLong())
            overdue.push_back(entry.first);
    }
    for (Client* client : overdue) {
        client->timeOut();
        end(client);
    }
}

void WaitingRoom::leave(Client* client)
{
    const auto found = m_places.find(client);
    found->second.queue->erase(found->second.at);
    m_places.erase(found);
    // An entry that drops to zero is removed, so m_perPeer holds only addresses that still have
    // waiting connections.
    if (--m_perPeer[client->peer()] == 0)
        m_perPeer.remove(client->peer());
    ::epoll_ctl(m_epoll.get(), EPOLL_CTL_DEL, client->controlSocket(), nullptr);
}

void WaitingRoom::end(Client* client)
{
    leave(client);
    client->finish();
    delete client;
}
