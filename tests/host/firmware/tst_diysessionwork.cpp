#include <QMutex>
#include <QSemaphore>
#include <QtTest>

#include "host/firmware/DiySessionWork.h"

using Kind = CDiySessionWork::Kind;
Q_DECLARE_METATYPE(CDiySessionWork::Kind)

namespace {

// The customiser's session work, with sessions whose long jobs hold workers until the test lets
// them go, which it does at the latest when it ends, however it ends.
struct BusySessions {
    QSemaphore started;
    QSemaphore release;
    CDiySessionWork work;
    QObject context;

    ~BusySessions() { release.release(1000); }

    // Starts a long job for each of `count` sessions from `first` on, and waits until they all
    // run.
    bool hold(int first, int count)
    {
        for (int session = first; session < first + count; ++session)
            work.startJob(
                &context, session,
                [this] {
                    started.release();
                    release.acquire();
                },
                [] {});
        return started.tryAcquire(count, 10000);
    }
};

// The order in which jobs ran.
struct RunOrder {
    QMutex mutex;
    QStringList names;
    QSemaphore ran;

    // A job that notes `name` when it runs.
    std::function<void()> note(const QString& name)
    {
        return [this, name] {
            QMutexLocker lock(&mutex);
            names << name;
            ran.release();
        };
    }
};

} // namespace

// How the sessions' jobs share the customiser's workers.
class TestDiySessionWork : public QObject
{
    Q_OBJECT

private slots:
    // Sessions whose jobs hold their workers for as long as they like leave another session's
    // job starting at once.
    void busySessionsLeaveOthersAWorker_data()
    {
        QTest::addColumn<int>("busySessions");
        QTest::addColumn<Kind>("kind");
        QTest::newRow("long job beside four long ones") << 4 << Kind::Long;
        QTest::newRow("quick job beside every long one")
            << CDiySessionWork::kLongWorkers << Kind::Quick;
    }

    void busySessionsLeaveOthersAWorker()
    {
        QFETCH(int, busySessions);
        QFETCH(Kind, kind);
        QSemaphore ran;
        BusySessions busy;
        QVERIFY(busy.hold(1, busySessions));

        busy.work.startJob(
            &busy.context, 100, [&ran] { ran.release(); }, [] {}, kind);
        QVERIFY(ran.tryAcquire(1, 5000));
    }

    // The sessions take turns: one that waits for a worker gets the next one free before a
    // lane that just had one runs its next job. The closed sessions' folder removals are one
    // such lane, so a flood of them holds up no open page.
    void sessionsTakeTurns()
    {
        RunOrder order;
        BusySessions busy;
        QVERIFY(busy.hold(1, CDiySessionWork::kLongWorkers));
        busy.work.startDetached(order.note("removal 1"));
        busy.work.startDetached(order.note("removal 2"));
        busy.work.startJob(&busy.context, 100, order.note("open session"), [] {});
        // One worker comes free: the three run one after another on it.
        busy.release.release(1);
        QVERIFY(order.ran.tryAcquire(3, 10000));
        QCOMPARE(order.names, QStringList({"removal 1", "open session", "removal 2"}));
    }

    // A session's own jobs run one after another, in the order they came, whatever their kind.
    void aSessionsJobsRunInOrder()
    {
        RunOrder order;
        QSemaphore firstMayEnd;
        BusySessions busy;
        busy.work.startJob(
            &busy.context, 1,
            [&firstMayEnd, first = order.note("first")] {
                firstMayEnd.acquire();
                first();
            },
            [] {});
        busy.work.startJob(
            &busy.context, 1, order.note("second"), [] {}, Kind::Quick);
        firstMayEnd.release();
        QVERIFY(order.ran.tryAcquire(2, 10000));
        QCOMPARE(order.names, QStringList({"first", "second"}));
    }

    // Stopping asks the jobs to end and waits for them, also for those still waiting for a
    // worker; jobs that do not end in time are reported.
    void stopWaitsForEveryJob()
    {
        std::atomic<int> ended{0};
        BusySessions busy;
        QVERIFY(busy.hold(1, CDiySessionWork::kLongWorkers));
        for (int session = 10; session < 13; ++session)
            busy.work.startJob(
                &busy.context, session, [&ended] { ++ended; }, [] {});
        QVERIFY(!busy.work.stop(50));
        QVERIFY(busy.work.stopping());
        busy.release.release(CDiySessionWork::kLongWorkers);
        QVERIFY(busy.work.stop(10000));
        QCOMPARE(ended.load(), 3);
    }
};

QTEST_GUILESS_MAIN(TestDiySessionWork)
#include "tst_diysessionwork.moc"
