#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include <QtTest>

#include "platform/pictor/PortThreads.h"

class TestPictorPortThreads : public QObject
{
    Q_OBJECT

private slots:
    // A job knows its thread while it runs; once it has ended, the next job takes the same
    // thread instead of starting one (the first test: no other thread is idle yet).
    void aThreadServesTheNextJob()
    {
        std::thread::id first;
        PortThreads::start([&] { first = std::this_thread::get_id(); })->wait();

        std::promise<void> started;
        std::thread::id second;
        bool knowsItsThread = false;
        const std::shared_ptr<PortThreads::Job> next = PortThreads::start([&] {
            started.get_future().wait();
            second = std::this_thread::get_id();
            knowsItsThread = next->runsOnThisThread();
        });
        QVERIFY(!next->runsOnThisThread());
        started.set_value();
        next->wait();
        QVERIFY(knowsItsThread);
        QVERIFY(!next->runsOnThisThread());
        QCOMPARE(second, first);
        QVERIFY(second != std::this_thread::get_id());
    }

    // Ports run at the same time, each on a thread of its own: three jobs that wait for each
    // other all finish.
    void jobsRunAtTheSameTime()
    {
        std::mutex mutex;
        std::condition_variable allThere;
        int arrived = 0;
        std::vector<std::shared_ptr<PortThreads::Job>> jobs;
        for (int i = 0; i < 3; ++i) {
            jobs.push_back(PortThreads::start([&] {
                std::unique_lock<std::mutex> lock(mutex);
                ++arrived;
                allThere.notify_all();
                allThere.wait(lock, [&] { return arrived == 3; });
            }));
        }
        for (const auto& job : jobs)
            job->wait();
        QCOMPARE(arrived, 3);
    }
};

QTEST_GUILESS_MAIN(TestPictorPortThreads)
#include "tst_pictor_portthreads.moc"
