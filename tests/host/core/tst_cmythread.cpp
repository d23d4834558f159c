/*
 * Runs CMyThread through three cases: a callback that gets its context pointer, no callback at
 * all, and destruction while the callback still runs. Each wait is capped at five seconds, so a
 * thread that never ends fails the test instead of hanging it.
 */
#include <atomic>

#include <QtTest>

#include "host/core/CMyThread.h"

class TestCMyThread : public QObject
{
    Q_OBJECT

private slots:
    void runsCallbackWithValue()
    {
        std::atomic<int> value{0};
        CMyThread thread;
        // The lambda captures nothing; the atomic reaches it only through the void pointer passed
        // beside it.
        thread.setCallback([](void* p) { static_cast<std::atomic<int>*>(p)->store(42); }, &value);
        thread.start();
        QVERIFY(thread.wait(5000));
        QCOMPARE(value.load(), 42);
    }

    void withoutCallbackEndsAtOnce()
    {
        CMyThread thread;
        thread.start();
        QVERIFY(thread.wait(5000));
    }

    void destroyedWhileRunningWaitsForCallback()
    {
        std::atomic<bool> started{false};
        std::atomic<bool> stop{false};
        std::atomic<bool> finished{false};
        struct Shared {
            std::atomic<bool>* started;
            std::atomic<bool>* stop;
            std::atomic<bool>* finished;
        } shared{&started, &stop, &finished};
        {
            CMyThread thread;
            thread.setCallback(
                [](void* p) {
                    auto* s = static_cast<Shared*>(p);
                    s->started->store(true);
                    while (!s->stop->load())
                        CMyThread::msleep(1);
                    s->finished->store(true);
                },
                &shared);
            thread.start();
            QVERIFY(QTest::qWaitFor([&] { return started.load(); }, 5000));
            // The callback is released only after it has started, so the scope's end destroys the
            // thread mid-run; finished reading true afterwards shows the destructor waited for the
            // callback.
            stop = true;
        }
        QVERIFY(finished.load());
    }
};

QTEST_GUILESS_MAIN(TestCMyThread)
#include "tst_cmythread.moc"
