// Calls made at once on kept threads: each index exactly once, the calls of a round overlap, and
// rounds asked for from two threads do not mix.
#include <QtTest>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "plugin/core/requests/ConcurrentCalls.h"

class TestConcurrentCalls : public QObject
{
    Q_OBJECT

private slots:
    void everyIndexIsCalledOnce_data()
    {
        QTest::addColumn<int>("count");
        QTest::newRow("one") << 1;
        QTest::newRow("a thread each") << 16;
        QTest::newRow("more calls than threads") << 17;
        QTest::newRow("64 channels") << 64;
    }

    void everyIndexIsCalledOnce()
    {
        QFETCH(int, count);
        std::vector<std::atomic<int>> calls(static_cast<size_t>(count));
        runConcurrently(count, [&](int i) { ++calls[size_t(i)]; });
        for (int i = 0; i < count; ++i)
            QCOMPARE(calls[size_t(i)].load(), 1);
    }

    // Each call waits until all 16 have begun: calls made one after the other would never see
    // that (the wait is bounded so that the test fails rather than hangs).
    void callsOfARoundOverlap()
    {
        constexpr int kCount = 16;
        std::mutex mutex;
        std::condition_variable begun;
        int started = 0;
        int metTheOthers = 0;
        bool gaveUp = false; // the calls after a failed wait do not wait again
        runConcurrently(kCount, [&](int) {
            std::unique_lock<std::mutex> lock(mutex);
            ++started;
            begun.notify_all();
            if (begun.wait_for(lock, std::chrono::seconds(20),
                               [&] { return started == kCount || gaveUp; }) &&
                !gaveUp)
                ++metTheOthers;
            else
                gaveUp = true;
        });
        QCOMPARE(metTheOthers, kCount);
    }

    void roundsFromTwoThreadsDoNotMix()
    {
        constexpr int kRounds = 50;
        constexpr int kCount = 20;
        auto rounds = [](std::atomic<int>& wrong) {
            for (int round = 0; round < kRounds; ++round) {
                std::vector<std::atomic<int>> calls(kCount);
                runConcurrently(kCount, [&](int i) { ++calls[size_t(i)]; });
                for (const std::atomic<int>& count : calls)
                    wrong += count.load() == 1 ? 0 : 1;
            }
        };
        std::atomic<int> wrongA{0};
        std::atomic<int> wrongB{0};
        std::thread other([&] { rounds(wrongB); });
        rounds(wrongA);
        other.join();
        QCOMPARE(wrongA.load() + wrongB.load(), 0);
    }
};

QTEST_GUILESS_MAIN(TestConcurrentCalls)
#include "tst_concurrent_calls.moc"
