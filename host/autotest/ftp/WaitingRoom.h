#pragma once

#include <list>
#include <unordered_map>
#include <vector>

#include <QElapsedTimer>
#include <QHash>

#include "FtpSocket.h"

class Client;

// The FTP server's control connections that have not logged in yet, all served by the server's
// accept thread through one epoll set: a stranger costs an open socket, never a thread, and
// nothing here waits on a peer. The room holds at most `capacity` connections; a newcomer to a
// full room takes the place of the one that has waited longest, those that have said nothing
// since the welcome giving way first, so a device that speaks up is not pushed out by a crowd
// of silent ones. The room owns its clients; those still waiting when it goes are closed.
class WaitingRoom
{
public:
    // How often connections are looked at for their log-in and idle time-outs.
    static constexpr int kSweepMs = 50;

    // Reports newcomers on `listenFd`, which must not block.
    WaitingRoom(int listenFd, int capacity);
    ~WaitingRoom();
    WaitingRoom(const WaitingRoom&) = delete;
    WaitingRoom& operator=(const WaitingRoom&) = delete;

    bool isValid() const { return m_epoll.isValid(); }
    int size() const { return int(m_places.size()); }

    // Waits up to `timeoutMs` (less while anyone waits, for the sweep): `ready` gets the waiting
    // clients that have something to read; true when newcomers wait to be accepted.
    bool wait(int timeoutMs, std::vector<Client*>& ready);
    // Connections waiting from the peer at `address` (IPv4, network order).
    int waitingFrom(quint32 address) const { return m_perPeer.value(address); }
    // Takes in a greeted client; when the room is full, the one that waited longest gives way.
    void add(Client* client);
    // After a client in the room was served: one that ended is closed and deleted; one that
    // logged in leaves the room and is handed back, to be started; otherwise nullptr.
    Client* afterServing(Client* client);
    // The one that waited longest gives way; false when nobody waits.
    bool makeRoom();
    // Closes the connections that waited longer than their log-in or idle time-out (421); does
    // nothing when the last sweep was less than kSweepMs ago.
    void endOverdue();

private:
    struct Place {
        std::list<Client*>* queue;
        std::list<Client*>::iterator at;
    };

    // Out of the epoll set and the queues; the caller owns the client again.
    void leave(Client* client);
    void end(Client* client);

    FtpSocket::Fd m_epoll;
    const int m_nCapacity;
    std::list<Client*> m_silent; // in the order they came
    std::list<Client*> m_spoken; // in the order they first spoke
    std::unordered_map<Client*, Place> m_places;
    QHash<quint32, int> m_perPeer;
    QElapsedTimer m_sinceSweep;
};
