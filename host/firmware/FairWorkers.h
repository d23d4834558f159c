#pragma once

#include <deque>
#include <functional>
#include <map>

#include <QMutex>
#include <QThreadPool>
#include <QWaitCondition>

// Worker threads shared fairly by lanes (the jobs of one browser session make a lane). A lane's
// jobs run one at a time, in order; lanes take turns: a free worker goes to the lane that has
// waited longest, so a lane that waits starts its job before a lane that just had one starts its
// next. Long jobs hold at most `longWorkers` of the workers at once; quick ones find the rest.
// Any thread.
class CFairWorkers
{
public:
    CFairWorkers(int workers, int longWorkers);
    // Waits for every job, also those that still wait for their turn.
    ~CFairWorkers();

    void start(int lane, bool isLong, std::function<void()> job);
    // Waits up to `waitMs` (-1: for as long as it takes) until no job runs or waits. True when
    // none does.
    bool waitForDone(int waitMs);

private:
    struct Job {
        bool isLong = false;
        std::function<void()> run;
    };
    struct Lane {
        std::deque<Job> jobs; // waiting, first to run first
        bool running = false;
    };

    // Starts on free workers what may start now, lanes in turn. Under m_mutex.
    void dispatch();
    // On a worker: runs `job`, then gives its lane and worker on.
    void runJob(int lane, const Job& job);

    const int m_nWorkers;
    const int m_nLongWorkers;
    QMutex m_mutex;
    QWaitCondition m_idle;
    // Lanes with a job running or waiting.
    std::map<int, Lane> m_lanes;
    // Lanes with a job waiting and none running, the one due first at the front.
    std::deque<int> m_turns;
    int m_nRunning = 0;
    int m_nLongRunning = 0;
    QThreadPool m_threads;
};
