#include "AutoTestLane.h"

#include <QObject>
#include <QPointer>

void AutoTestLane::run(Task task)
{
    m_waiting.push_back(std::move(task));
    if (!m_bBusy)
        startNext();
}

void AutoTestLane::startNext()
{
    m_bBusy = !m_waiting.empty();
    if (!m_bBusy)
        return;
    const Task task = std::move(m_waiting.front());
    m_waiting.pop_front();
    // Whatever thread drops the ticket last, the next task starts on the context's thread; the
    // lane lasts until its tasks are done.
    const std::shared_ptr<AutoTestLane> lane = shared_from_this();
    const QPointer<QObject> context = m_context;
    const Ticket ticket(new char, [lane, context](const void* token) {
        delete static_cast<const char*>(token);
        if (context)
            QMetaObject::invokeMethod(
                context, [lane] { lane->startNext(); }, Qt::QueuedConnection);
    });
    task(ticket);
}
