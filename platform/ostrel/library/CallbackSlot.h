#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

// One callback and its user value. A call runs without the slot's lock held; clearing the
// slot waits until a call that is running has returned, unless it is cleared from inside that
// very call.
template <typename Fn> class CallbackSlot
{
public:
    void set(Fn callback, void* user)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        waitForCall(lock);
        m_callback = callback;
        m_user = user;
    }

    // Clears the slot when it holds `callback` (any callback when null); false otherwise.
    bool clear(Fn callback = nullptr)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (callback && callback != m_callback)
            return false;
        m_callback = nullptr;
        m_user = nullptr;
        waitForCall(lock);
        return true;
    }

    bool isSet() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_callback != nullptr;
    }

    // Calls `call(callback, user)` when the slot is set; false when it is empty.
    template <typename Call> bool invoke(Call&& call)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!m_callback)
            return false;
        const Fn callback = m_callback;
        void* const user = m_user;
        ++m_nRunning;
        m_caller = std::this_thread::get_id();
        lock.unlock();
        call(callback, user);
        lock.lock();
        if (--m_nRunning == 0)
            m_caller = std::thread::id();
        m_done.notify_all();
        return true;
    }

private:
    void waitForCall(std::unique_lock<std::mutex>& lock)
    {
        if (m_caller == std::this_thread::get_id())
            return;
        m_done.wait(lock, [this] { return m_nRunning == 0; });
    }

    mutable std::mutex m_mutex;
    std::condition_variable m_done;
    Fn m_callback = nullptr;
    void* m_user = nullptr;
    int m_nRunning = 0;
    std::thread::id m_caller;
};
