#include "ConcurrentCalls.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include <QSemaphore>

#include "plugin/core/WaitLatch.h"

namespace {

// An "open all" of 16 channels overlaps all its stream starts; more channels take turns.
constexpr int kMaxThreads = 16;

// Threads kept for the life of the process, each woken by a semaphore of its own, so that the
// calls of a round start without meeting at a shared lock, and every call has a thread of its
// own up to kMaxThreads instead of waiting behind another's blocking call.
class CallThreads
{
public:
    void run(int count, const std::function<void(int)>& call, const WaitForCalls& wait)
    {
        std::lock_guard<std::mutex> oneRoundAtATime(m_roundMutex);
        const int threads = std::min(count, kMaxThreads);
        for (; m_nThreads < threads; ++m_nThreads)
            std::thread([this, slot = m_nThreads] { serve(slot); }).detach();
        WaitLatch allReturned;
        m_pAllReturned = &allReturned;
        m_pCall = &call;
        m_nCount = count;
        m_nPending = threads;
        for (int slot = 0; slot < threads; ++slot)
            m_wake[slot].release();
        if (wait)
            wait(allReturned);
        else
            allReturned.wait();
        m_pCall = nullptr;
    }

private:
    // Thread `slot` makes calls slot, slot + kMaxThreads, ... of each round.
    void serve(int slot)
    {
        for (;;) {
            m_wake[slot].acquire();
            for (int index = slot; index < m_nCount; index += kMaxThreads)
                (*m_pCall)(index);
            if (m_nPending.fetch_sub(1) == 1)
                m_pAllReturned->open();
        }
    }

    std::mutex m_roundMutex;
    QSemaphore m_wake[kMaxThreads];
    // Written before the wake-ups of a round, read by its threads after theirs.
    const std::function<void(int)>* m_pCall = nullptr;
    WaitLatch* m_pAllReturned = nullptr;
    int m_nCount = 0;
    std::atomic<int> m_nPending{0};
    int m_nThreads = 0;
};

} // namespace

void runConcurrently(int count, const std::function<void(int)>& call, const WaitForCalls& wait)
{
    if (count <= 0)
        return;
    static CallThreads* const threads = new CallThreads; // outlives its detached threads
    threads->run(count, call, wait);
}
