#pragma once

#include <atomic>
#include <functional>

#include <QHash>
#include <QList>
#include <QSet>

#include "FairWorkers.h"

class QObject;

// Keeps a session's firmware work in order while its jobs (unpacking, packing, reading and
// writing files) run off the server's thread. A job runs on a worker; whatever else the
// session asks meanwhile, and its release when the page closes, waits and then runs in order
// on the server's thread. Other sessions go on: the sessions take turns at the workers, and
// the work of closed sessions takes its turn as one more. All but the jobs themselves is
// called on the server's thread.
class CDiySessionWork
{
public:
    // Long jobs take minutes at most (an unpack, a pack, a logo check); quick ones a second
    // (one configuration item, a folder listing).
    enum class Kind { Long, Quick };

    // One page may hold several sessions, each at work for minutes: so many long jobs run at
    // once that four sessions at their longest leave another session's job starting at once,
    // and quick jobs always find a worker of their own.
    static constexpr int kLongWorkers = 6;
    static constexpr int kWorkers = 8;

    CDiySessionWork();
    // Asks the jobs to stop, and waits for them: nothing they use may go before they end.
    ~CDiySessionWork();

    // Runs `work` now, or once the session's job and the work waiting for it are done.
    void whenIdle(int nSessionID, std::function<void()> work);
    // Runs `job` on a worker thread, then `done` on the thread of `context`.
    void startJob(QObject* context, int nSessionID, std::function<void()> job,
                  std::function<void()> done, Kind kind = Kind::Long);
    // Runs `job` on a worker thread, with nothing waiting for it but `stop`.
    void startDetached(std::function<void()> job);

    // Asks the running jobs to end early (`stopping` turns true) and waits for them up to
    // `waitMs`. True when they all ended.
    bool stop(int waitMs);
    const std::atomic<bool>& stopping() const { return m_bStopping; }

private:
    void jobEnded(int nSessionID);

    QSet<int> m_busy;
    // Work waiting per session; a session is listed until its waiting work has run.
    QHash<int, QList<std::function<void()>>> m_waiting;
    std::atomic<bool> m_bStopping{false};
    CFairWorkers m_workers;
};
