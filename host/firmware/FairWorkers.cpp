#include "FairWorkers.h"

#include <QDeadlineTimer>
#include <QMutexLocker>

CFairWorkers::CFairWorkers(int workers, int longWorkers)
    : m_nWorkers(workers), m_nLongWorkers(longWorkers)
{
    m_threads.setMaxThreadCount(workers);
}

CFairWorkers::~CFairWorkers()
{
    waitForDone(-1);
}

void CFairWorkers::start(int lane, bool isLong, std::function<void()> job)
{
    QMutexLocker lock(&m_mutex);
    Lane& queue = m_lanes[lane];
    if (queue.jobs.empty() && !queue.running)
        m_turns.push_back(lane);
    queue.jobs.push_back({isLong, std::move(job)});
    dispatch();
}

bool CFairWorkers::waitForDone(int waitMs)
{
    const QDeadlineTimer deadline(waitMs);
    {
        QMutexLocker lock(&m_mutex);
        while (!m_lanes.empty()) {
            if (!m_idle.wait(&m_mutex, deadline))
                return m_lanes.empty();
        }
    }
    // The last job's worker may still be on its way out.
    return m_threads.waitForDone(int(deadline.remainingTime()));
}

void CFairWorkers::dispatch()
{
    for (auto turn = m_turns.begin(); turn != m_turns.end() && m_nRunning < m_nWorkers;) {
        const int lane = *turn;
        Lane& queue = m_lanes[lane];
        // A long job that finds the long workers taken keeps its turn for the next one free.
        if (queue.jobs.front().isLong && m_nLongRunning >= m_nLongWorkers) {
            ++turn;
            continue;
        }
        turn = m_turns.erase(turn);
        Job job = std::move(queue.jobs.front());
        queue.jobs.pop_front();
        queue.running = true;
        ++m_nRunning;
        if (job.isLong)
            ++m_nLongRunning;
        m_threads.start([this, lane, job = std::move(job)] { runJob(lane, job); });
    }
}

void CFairWorkers::runJob(int lane, const Job& job)
{
    job.run();
    QMutexLocker lock(&m_mutex);
    --m_nRunning;
    if (job.isLong)
        --m_nLongRunning;
    const auto queue = m_lanes.find(lane);
    queue->second.running = false;
    // The lane's next job waits behind every lane that waited meanwhile.
    if (queue->second.jobs.empty())
        m_lanes.erase(queue);
    else
        m_turns.push_back(lane);
    dispatch();
    if (m_lanes.empty())
        m_idle.wakeAll();
}
