#pragma once

#include <atomic>
#include <functional>

#include <QHash>
#include <QList>
#include <QSet>
#include <QThreadPool>

class QObject;

// Keeps a session's firmware work in order while its long jobs (unpacking, packing) run off
// the server's thread. A job runs on a worker; whatever else the session asks meanwhile, and
// its release when the page closes, waits and then runs in order on the server's thread. Other
// sessions go on. All but the jobs themselves is called on the server's thread.
class CDiySessionWork
{
public:
    CDiySessionWork();
    ~CDiySessionWork(); // stops and waits for the jobs still running

    // Runs `work` now, or once the session's job and the work waiting for it are done.
    void whenIdle(int nSessionID, std::function<void()> work);
    // Runs `job` on a worker thread, then `done` on the thread of `context`.
    void startJob(QObject* context, int nSessionID, std::function<void()> job,
                  std::function<void()> done);
    // Runs `job` on a worker thread, with nothing waiting for it but `stop`.
    void startDetached(std::function<void()> job);

    // Asks the running jobs to end early (`stopping` turns true) and waits for them all.
    void stop();
    const std::atomic<bool>& stopping() const { return m_bStopping; }

private:
    void jobEnded(int nSessionID);

    QSet<int> m_busy;
    // Work waiting per session; a session is listed until its waiting work has run.
    QHash<int, QList<std::function<void()>>> m_waiting;
    std::atomic<bool> m_bStopping{false};
    QThreadPool m_pool;
};
