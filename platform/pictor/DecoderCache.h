#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

struct AVCodecContext;

// Decoders kept for a few seconds after their port lets them go: a port opened again soon (a
// change of split, page or channel) takes one whose picture memory is already there, and
// decodes its first picture without first zeroing and faulting in megabytes of fresh memory.
// What is not taken in time is freed by a thread that runs only while something is kept.
class DecoderCache
{
public:
    static constexpr std::chrono::milliseconds kKeepTime{10000};
    static constexpr size_t kMaxKept = 64;

    // The process's cache, which keeps decoders for kKeepTime.
    static DecoderCache& instance();
    explicit DecoderCache(std::chrono::milliseconds keepTime) : m_keepTime(keepTime) {}
    // Ends its thread and frees what it keeps.
    ~DecoderCache();
    DecoderCache(const DecoderCache&) = delete;
    DecoderCache& operator=(const DecoderCache&) = delete;

    // A kept decoder of `codecId` (an AVCodecID) that last decoded pictures of width by height
    // (its memory fits no others), flushed; null when there is none.
    AVCodecContext* take(int codecId, int width, int height);
    // Takes over an opened decoder, flushing it; the oldest kept one beyond kMaxKept is freed.
    void keep(AVCodecContext* context);
    size_t size() const;

private:
    using Clock = std::chrono::steady_clock;
    struct Kept {
        AVCodecContext* context;
        Clock::time_point until;
    };

    void freeExpired();

    const std::chrono::milliseconds m_keepTime;
    mutable std::mutex m_mutex;
    std::condition_variable m_sleep; // the reaper sleeps on it; the destructor waits for its end
    std::deque<Kept> m_kept;         // oldest first
    bool m_bReaperRunning = false;
    bool m_bStopping = false;
};
