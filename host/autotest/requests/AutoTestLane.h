#pragma once

#include <deque>
#include <functional>
#include <memory>

class QObject;

// Tasks that must not overlap (they share a tool, a file or a service) run one after another in
// the order they came, on the thread of the lane's context object. A task holds the lane until
// the ticket it is given has gone: it may hand the ticket to work that ends later, on any
// thread; the next task then starts on the context's thread.
class AutoTestLane : public std::enable_shared_from_this<AutoTestLane>
{
public:
    using Ticket = std::shared_ptr<const void>;
    using Task = std::function<void(const Ticket&)>;

    explicit AutoTestLane(QObject* context) : m_context(context) {}

    // Runs `task` now when the lane is free, else after the tasks before it. Called on the
    // context's thread.
    void run(Task task);
    bool isIdle() const { return !m_bBusy && m_waiting.empty(); }

private:
    void startNext();

    QObject* m_context;
    bool m_bBusy = false;
    std::deque<Task> m_waiting;
};
