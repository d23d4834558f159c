#include "DiySessionWork.h"

#include <QDeadlineTimer>
#include <QObject>

namespace {
// Long jobs of different sessions run side by side; more wait for a worker.
constexpr int kLongJobWorkers = 4;
constexpr int kQuickJobWorkers = 4;
} // namespace

CDiySessionWork::CDiySessionWork()
{
    m_longJobs.setMaxThreadCount(kLongJobWorkers);
    m_quickJobs.setMaxThreadCount(kQuickJobWorkers);
}

CDiySessionWork::~CDiySessionWork()
{
    m_bStopping = true;
    // The pools wait for their jobs as they go.
}

void CDiySessionWork::whenIdle(int nSessionID, std::function<void()> work)
{
    if (m_busy.contains(nSessionID) || m_waiting.contains(nSessionID))
        m_waiting[nSessionID].append(std::move(work));
    else
        work();
}

void CDiySessionWork::startJob(QObject* context, int nSessionID, std::function<void()> job,
                               std::function<void()> done, Kind kind)
{
    m_busy.insert(nSessionID);
    QThreadPool& pool = kind == Kind::Quick ? m_quickJobs : m_longJobs;
    pool.start([this, context, nSessionID, job = std::move(job), done = std::move(done)]() {
        job();
        QMetaObject::invokeMethod(
            context,
            [this, nSessionID, done] {
                done();
                jobEnded(nSessionID);
            },
            Qt::QueuedConnection);
    });
}

void CDiySessionWork::startDetached(std::function<void()> job)
{
    m_longJobs.start(std::move(job));
}

bool CDiySessionWork::stop(int waitMs)
{
    m_bStopping = true;
    const QDeadlineTimer deadline(waitMs);
    const bool longEnded = m_longJobs.waitForDone(int(deadline.remainingTime()));
    return m_quickJobs.waitForDone(int(deadline.remainingTime())) && longEnded;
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
