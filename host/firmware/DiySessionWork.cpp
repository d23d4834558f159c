/*
 * Keeps each session's firmware work in order. startJob marks the session busy and runs the job on
 * the fair worker pool under the session's id. It then posts the job's end back to the context's
 * thread, where jobEnded clears the mark and runs the work queued by whenIdle, in order.
 */
#include "DiySessionWork.h"

#include <limits>

#include <QObject>

namespace {
// Session ids start at 1.
constexpr int kClosedSessionsLane = std::numeric_limits<int>::min();
} // namespace

CDiySessionWork::CDiySessionWork() : m_workers(kWorkers, kLongWorkers) {}

CDiySessionWork::~CDiySessionWork()
{
    m_bStopping = true;
    // The workers wait for their jobs as they go.
}

void CDiySessionWork::whenIdle(int nSessionID, std::function<void()> work)
{
    // A session still listed in m_waiting queues new work even when it is not busy, so nothing
    // overtakes work that is about to run.
    if (m_busy.contains(nSessionID) || m_waiting.contains(nSessionID))
        m_waiting[nSessionID].append(std::move(work));
    else
        work();
}

void CDiySessionWork::startJob(QObject* context, int nSessionID, std::function<void()> job,
                               std::function<void()> done, Kind kind)
{
    m_busy.insert(nSessionID);
    auto run = [this, context, nSessionID, job = std::move(job), done = std::move(done)]() {
        job();
        QMetaObject::invokeMethod(
            context,
            [this, nSessionID, done] {
                done();
                // done runs before the session is released, so work it queues with whenIdle
                // follows anything already waiting.
                jobEnded(nSessionID);
            },
            Qt::QueuedConnection);
    };
    m_workers.start(nSessionID, kind == Kind::Long, std::move(run));
}

void CDiySessionWork::startDetached(std::function<void()> job)
{
    // Detached jobs share one lane below every session id and never reach jobEnded.
    m_workers.start(kClosedSessionsLane, true, std::move(job));
}

bool CDiySessionWork::stop(int waitMs)
{
    m_bStopping = true;
    return m_workers.waitForDone(waitMs);
}

void CDiySessionWork::jobEnded(int nSessionID)
{
    m_busy.remove(nSessionID);
    // Work that starts another job leaves the rest waiting for that one.
    while (!m_busy.contains(nSessionID)) {
        const auto waiting = m_waiting.find(nSessionID);
        if (waiting == m_waiting.end())
            return;
        if (waiting->isEmpty()) {
            m_waiting.erase(waiting);
            return;
        }
        const std::function<void()> work = waiting->takeFirst();
        work();
    }
}
