#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

// A thread of the library that runs posted tasks one after the other. Every handle owns one,
// so the callbacks of a handle run in order and a slow callback holds up only its handle.
class Worker
{
public:
    Worker();
    ~Worker();
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    // False once stopped. `bytes` is what the task holds, for queuedBytes().
    bool post(std::function<void()> task, size_t bytes = 0);
    // Runs `onIdle` on the worker whenever no task has come for `idleMs`, for as long as it
    // returns true.
    void watchIdle(int idleMs, std::function<bool()> onIdle);
    size_t queuedBytes() const;
    bool isCurrentThread() const;
    // Waits until every task posted before has run (returns at once on the worker's thread).
    void drain();
    // Drops queued tasks, lets a running task end and ends the thread. Called on the worker's
    // own thread (from inside a callback) it returns at once and the thread ends afterwards.
    void stop();

private:
    struct State;
    static void run(const std::shared_ptr<State>& state);

    std::shared_ptr<State> m_state;
    std::thread m_thread;
};
