#include "DiySessionWork.h"

#include <QObject>

namespace {
// Unpacks of different sessions run side by side; more wait for a worker.
constexpr int kUnpackWorkers = 4;
} // namespace

CDiySessionWork::CDiySessionWork()
{
    m_pool.setMaxThreadCount(kUnpackWorkers);
}

CDiySessionWork::~CDiySessionWork()
{
    m_pool.waitForDone();
}

void CDiySessionWork::whenIdle(int nSessionID, std::function<void()> work)
{
    if (m_unpacking.contains(nSessionID) || m_waiting.contains(nSessionID))
        m_waiting[nSessionID].append(std::move(work));
    else
        work();
}

void CDiySessionWork::startUnpack(QObject* context, int nSessionID, std::function<void()> unpack,
                                  std::function<void()> done)
{
    m_unpacking.insert(nSessionID);
    m_pool.start([this, context, nSessionID, unpack = std::move(unpack), done = std::move(done)]() {
        unpack();
        QMetaObject::invokeMethod(
            context,
            [this, nSessionID, done] {
                done();
                unpackEnded(nSessionID);
            },
            Qt::QueuedConnection);
    });
}

void CDiySessionWork::unpackEnded(int nSessionID)
{
    m_unpacking.remove(nSessionID);
    // Work that starts another unpack leaves the rest waiting for that one.
    while (!m_unpacking.contains(nSessionID)) {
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
