#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

// Threads for the ports' work, kept for a while once their port has closed so that the next port
// need not start one: starting a thread costs up to a millisecond and more on some machines, and
// "open all" opens a port per channel. A thread idle for kIdleTime ends.
class PortThreads
{
public:
    static constexpr std::chrono::milliseconds kIdleTime{10000};

    // One piece of work on one of the threads.
    class Job
    {
    public:
        // Until the work has returned.
        void wait();
        // True on the thread while it runs the work.
        bool runsOnThisThread() const;

    private:
        friend class PortThreads;
        void run();
        void finish();

        std::function<void()> m_work;
        mutable std::mutex m_mutex;
        std::condition_variable m_done;
        std::thread::id m_runner;
        bool m_bDone = false;
    };

    // Runs `work` on an idle thread, or on a new one when none is idle.
    static std::shared_ptr<Job> start(std::function<void()> work);

private:
    // A thread's life: the work that comes, until none comes for kIdleTime.
    static void serve();
};
