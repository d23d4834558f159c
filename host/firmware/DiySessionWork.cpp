#include "DiySessionWork.h"

#include <QObject>

namespace {
// Jobs of different sessions run side by side; more wait for a worker.
constexpr int kJobWorkers = 4;
} // namespace

CDiySessionWork::CDiySessionWork()
{
    m_pool.setMaxThreadCount(kJobWorkers);
}

CDiySessionWork::~CDiySessionWork()
{
    stop();
}

void CDiySessionWork::whenIdle(int nSessionID, std::function<void()> work)
{
    if (m_busy.contains(nSessionID) || m_waiting.contains(nSessionID))
        m_waiting[nSessionID].append(std::move(work));
    else
        work();
}

void CDiySessionWork::startJob(QObject* context, int nSessionID, std::function<void()> job,
                               std::function<void()> done)
{
    m_busy.insert(nSessionID);
    m_pool.start([this, context, nSessionID, job = std::move(job), done = std::move(done)]() {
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
    m_pool.start(std::move(job));
}

void CDiySessionWork::stop()
{
    m_bStopping = true;
    m_pool.waitForDone();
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
