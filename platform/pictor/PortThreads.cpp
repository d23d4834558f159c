#include "PortThreads.h"

#include <deque>

namespace {

// The threads and the work waiting for one. Never destroyed: idle threads may still wait on it
// while the process ends.
struct Pool {
    std::mutex mutex;
    std::condition_variable workCame;
    std::deque<std::shared_ptr<PortThreads::Job>> waiting;
    int idle = 0;
};

Pool& pool()
{
    static Pool* threads = new Pool;
    return *threads;
}

} // namespace

void PortThreads::Job::wait()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_done.wait(lock, [this] { return m_bDone; });
}

bool PortThreads::Job::runsOnThisThread() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_runner == std::this_thread::get_id();
}

std::shared_ptr<PortThreads::Job> PortThreads::start(std::function<void()> work)
{
    auto job = std::make_shared<Job>();
    job->m_work = std::move(work);
    Pool& threads = pool();
    std::lock_guard<std::mutex> lock(threads.mutex);
    threads.waiting.push_back(job);
    // Each idle thread takes one piece of the waiting work.
    if (size_t(threads.idle) >= threads.waiting.size()) {
        threads.workCame.notify_one();
        return job;
    }
    ++threads.idle; // the new thread counts as idle until it takes the work
    std::thread(&PortThreads::serve).detach();
    return job;
}

void PortThreads::serve()
{
    Pool& threads = pool();
    std::unique_lock<std::mutex> lock(threads.mutex);
    while (threads.workCame.wait_for(lock, kIdleTime, [&] { return !threads.waiting.empty(); })) {
        const std::shared_ptr<Job> job = std::move(threads.waiting.front());
        threads.waiting.pop_front();
        --threads.idle;
        lock.unlock();
        job->run();
        lock.lock();
        // Idle again before the job's end is told: a port opened right after this one closed
        // finds this thread.
        ++threads.idle;
        lock.unlock();
        job->finish();
        lock.lock();
    }
    --threads.idle;
}

void PortThreads::Job::run()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_runner = std::this_thread::get_id();
    }
    m_work();
}

void PortThreads::Job::finish()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_work = nullptr;
        m_runner = std::thread::id();
        m_bDone = true;
    }
    m_done.notify_all();
}
