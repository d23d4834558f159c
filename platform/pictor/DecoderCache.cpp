/*
 * Keeps flushed decoder contexts in a deque, oldest first, so that take() can hand one back, and
 * frees the rest. keep() appends under the mutex, trims the deque to kMaxKept and starts a
 * detached reaper thread when none is running. The reaper sleeps until the front entry expires,
 * frees expired entries outside the lock, and ends when the deque is empty or the destructor sets
 * m_bStopping. Every entry gets the same keep time, so the front is also the first to expire.
 */
#include "DecoderCache.h"

#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace {

// Callers run this after releasing the mutex, so freeing never holds up take() or keep().
void freeAll(std::vector<AVCodecContext*>& contexts)
{
    for (AVCodecContext*& context : contexts)
        avcodec_free_context(&context);
}

} // namespace

DecoderCache& DecoderCache::instance()
{
    // Never destroyed: its thread may still be freeing decoders while the process ends.
    static DecoderCache* cache = new DecoderCache(kKeepTime);
    return *cache;
}

DecoderCache::~DecoderCache()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_bStopping = true;
    m_sleep.notify_all();
    // Wakes the reaper, then waits until it has cleared m_bReaperRunning before freeing what is
    // left.
    m_sleep.wait(lock, [this] { return !m_bReaperRunning; });
    for (Kept& kept : m_kept)
        avcodec_free_context(&kept.context);
}

AVCodecContext* DecoderCache::take(int codecId, int width, int height)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The newest first: its memory is the likeliest to be warm.
    for (auto kept = m_kept.rbegin(); kept != m_kept.rend(); ++kept) {
        const AVCodecContext* candidate = kept->context;
        if (candidate->codec_id == codecId && candidate->width == width &&
            candidate->height == height) {
            AVCodecContext* context = kept->context;
            // base() of the next reverse iterator is the forward iterator to this same element.
            m_kept.erase(std::next(kept).base());
            return context;
        }
    }
    return nullptr;
}

void DecoderCache::keep(AVCodecContext* context)
{
    // Flushed before locking, so the flush runs outside the mutex.
    avcodec_flush_buffers(context);
    std::vector<AVCodecContext*> dropped;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_kept.push_back({context, Clock::now() + m_keepTime});
        // With kMaxKept 64, a 65th keep moves the oldest context into `dropped`.
        while (m_kept.size() > kMaxKept) {
            dropped.push_back(m_kept.front().context);
            m_kept.pop_front();
        }
        if (!m_bReaperRunning) {
            m_bReaperRunning = true;
            // Started only while no reaper runs; the flag is set under the lock, so at most one
            // runs at a time.
            std::thread(&DecoderCache::freeExpired, this).detach();
        }
    }
    freeAll(dropped);
}

size_t DecoderCache::size() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_kept.size();
}

// The reaper: frees what has been kept too long, and ends when nothing is left.
void DecoderCache::freeExpired()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_kept.empty() && !m_bStopping) {
        const Clock::time_point until = m_kept.front().until;
        if (Clock::now() < until) {
            // Can wake early, on a notify or spuriously; `continue` checks the conditions again.
            m_sleep.wait_until(lock, until);
            continue;
        }
        std::vector<AVCodecContext*> expired;
        // The deque is ordered by expiry, so every expired entry is at the front.
        while (!m_kept.empty() && m_kept.front().until <= Clock::now()) {
            expired.push_back(m_kept.front().context);
            m_kept.pop_front();
        }
        // keep() may append while this is unlocked; the outer loop checks the deque again.
        lock.unlock();
        freeAll(expired);
        lock.lock();
    }
    // Cleared under the lock, so a later keep() starts a new reaper.
    m_bReaperRunning = false;
    m_sleep.notify_all();
}
