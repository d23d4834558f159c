#pragma once

#include <atomic>

// The FTP server's logged-in sessions, at most `capacity` at once: a log-in takes a slot and
// the end of its session gives it back. Lock-free, so that the accept thread may look at every
// connection without waiting for a session.
class SessionSlots
{
public:
    explicit SessionSlots(int capacity) : m_nCapacity(capacity) {}

    bool take()
    {
        int used = m_nUsed.load();
        do {
            if (used >= m_nCapacity)
                return false;
        } while (!m_nUsed.compare_exchange_weak(used, used + 1));
        return true;
    }
    void give() { --m_nUsed; }
    bool isFull() const { return m_nUsed.load() >= m_nCapacity; }

private:
    const int m_nCapacity;
    std::atomic<int> m_nUsed{0};
};
