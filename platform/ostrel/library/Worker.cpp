/*
 * Runs posted tasks in order on one thread and keeps count of their queued bytes, so callers can
 * bound memory. The thread and the Worker share a State through shared_ptr, which keeps that state
 * alive for a detached thread after the Worker is gone. An optional idle callback runs when no
 * task arrives within its limit. drain and stop work with the thread through the same mutex and
 * condition variable.
 */
#include "Worker.h"

struct Worker::State {
    struct Task {
        std::function<void()> run;
        size_t bytes;
    };
    mutable std::mutex mutex;
    std::condition_variable wake;
    std::deque<Task> tasks;
    size_t bytes = 0;
    bool stopping = false;
    std::chrono::milliseconds idle{0};
    std::function<bool()> onIdle;
    bool idleChanged = false; // the wait starts again with the new limit
};

Worker::Worker() : m_state(std::make_shared<State>())
{
    m_thread = std::thread(&Worker::run, m_state);
}

Worker::~Worker()
{
    stop();
}

void Worker::run(const std::shared_ptr<State>& state)
{
    std::unique_lock<std::mutex> lock(state->mutex);
    const auto ready = [&] {
        return state->stopping || !state->tasks.empty() || state->idleChanged;
    };
    for (;;) {
        // Clearing the flag here lets a new watchIdle restart the wait with its new limit.
        state->idleChanged = false;
        if (!state->onIdle) {
            state->wake.wait(lock, ready);
        } else if (!state->wake.wait_for(lock, state->idle, ready)) {
            // The callback is copied and run without the lock, so it can post or call watchIdle;
            // when it returns false it is removed.
            std::function<bool()> onIdle = state->onIdle;
            lock.unlock();
            const bool again = onIdle();
            lock.lock();
            if (!again)
                state->onIdle = nullptr;
            continue;
        }
        // Stopping takes priority over queued tasks, which stop has already taken away.
        if (state->stopping)
            return;
        if (state->tasks.empty())
            continue;
        State::Task task = std::move(state->tasks.front());
        state->tasks.pop_front();
        // A task's bytes leave the count when the task is taken, before it runs.
        state->bytes -= task.bytes;
        lock.unlock();
        task.run();
        task.run = nullptr; // release what the task holds outside the lock
        lock.lock();
        // Wakes drain, whose marker task sets its flag under this mutex.
        state->wake.notify_all();
    }
}

bool Worker::post(std::function<void()> task, size_t bytes)
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    // After stop the task is refused, and it is destroyed on the caller's side.
    if (m_state->stopping)
        return false;
    m_state->tasks.push_back({std::move(task), bytes});
    m_state->bytes += bytes;
    m_state->wake.notify_all();
    return true;
}

void Worker::watchIdle(int idleMs, std::function<bool()> onIdle)
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->idle = std::chrono::milliseconds(idleMs);
    m_state->onIdle = std::move(onIdle);
    m_state->idleChanged = true;
    m_state->wake.notify_all();
}

size_t Worker::queuedBytes() const
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->bytes;
}

bool Worker::isCurrentThread() const
{
    return std::this_thread::get_id() == m_thread.get_id();
}

void Worker::drain()
{
    // Waiting on its own thread would never end, so a call from inside a task returns at once.
    if (isCurrentThread())
        return;
    auto done = std::make_shared<bool>(false);
    std::shared_ptr<State> state = m_state;
    if (!post([state, done] {
            std::lock_guard<std::mutex> lock(state->mutex);
            *done = true;
        }))
        return;
    std::unique_lock<std::mutex> lock(state->mutex);
    // Returns once every task posted before the marker has run, or when the worker stops.
    state->wake.wait(lock, [&] { return *done || state->stopping; });
}

void Worker::stop()
{
    std::deque<State::Task> dropped; // destroyed outside the lock: tasks may own handles
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        m_state->stopping = true;
        dropped.swap(m_state->tasks);
        m_state->bytes = 0;
        m_state->wake.notify_all();
    }
    // A second stop, or a stop after the thread was detached, ends here.
    if (!m_thread.joinable())
        return;
    // Joining its own thread would throw, so the thread is detached instead.
    if (isCurrentThread())
        m_thread.detach(); // the running task returns into run(), which sees the stop
    else
        m_thread.join();
}
