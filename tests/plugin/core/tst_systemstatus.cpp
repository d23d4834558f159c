/*
 * Checks how CGetSystemStatus turns figures from a ScriptedSystemFigures script into CPU
 * percentages and memory megabytes. Each CPU row gives the script one step: a clock tick, the
 * process CPU time, busy and idle counts, a processor count and a readable flag. The row then
 * moves the script into a fresh status object and reads both percentages, expecting -1 where the
 * row leaves nothing to divide by or the times cannot be read. The memory test keeps a raw pointer
 * to the script after handing it over, so later setters change what the status object reads.
 */
#include <QtTest>

#include "platform/native/system/ScriptedSystemFigures.h"
#include "plugin/core/CGetSystemStatus.h"

class TestSystemStatus : public QObject
{
    Q_OBJECT

private slots:
    void firstSampleAgainstBaselines_data()
    {
        QTest::addColumn<qint64>("tickMs");
        QTest::addColumn<qint64>("processCpuMs");
        QTest::addColumn<int>("processors");
        QTest::addColumn<bool>("readable");
        QTest::addColumn<quint64>("busy");
        QTest::addColumn<quint64>("idle");
        QTest::addColumn<int>("appCpu");
        QTest::addColumn<int>("systemCpu");

        // 250 ms of process time over a 1000 ms tick on one processor gives 25, and 30 busy of 30
        // + 70 gives 30.
        QTest::newRow("a quarter of one processor")
            << qint64(1000) << qint64(250) << 1 << true << quint64(30) << quint64(70) << 25 << 30;
        // 2000 / (1000 × 4) = 50 per cent of the whole machine, and 1 busy with 0 idle gives 100.
        QTest::newRow("two of four processors")
            << qint64(1000) << qint64(2000) << 4 << true << quint64(1) << quint64(0) << 50 << 100;
        // 1500 / 1000 would be 150, which is above 100, so the reading is expected as 0.
        QTest::newRow("burst reading above 100 gives 0")
            << qint64(1000) << qint64(1500) << 1 << true << quint64(0) << quint64(5) << 0 << 0;
        QTest::newRow("process times unreadable")
            << qint64(1000) << qint64(100) << 1 << false << quint64(1) << quint64(1) << -1 << 50;
        // With no tick only the app figure is -1, and the system figure is still 1 / (1 + 3) = 25.
        QTest::newRow("clock did not move")
            << qint64(0) << qint64(100) << 1 << true << quint64(1) << quint64(3) << -1 << 25;
        // Busy + idle = 0 leaves the system figure at -1, while zero process time reads as 0, not
        // -1.
        QTest::newRow("no processor time passed")
            << qint64(1000) << qint64(0) << 1 << true << quint64(0) << quint64(0) << 0 << -1;
    }

    void firstSampleAgainstBaselines()
    {
        QFETCH(qint64, tickMs);
        QFETCH(qint64, processCpuMs);
        QFETCH(int, processors);
        QFETCH(bool, readable);
        QFETCH(quint64, busy);
        QFETCH(quint64, idle);
        QFETCH(int, appCpu);
        QFETCH(int, systemCpu);

        auto figures = std::make_unique<ScriptedSystemFigures>();
        figures->setStep({tickMs, processCpuMs, busy, idle});
        figures->setProcessorCount(processors);
        figures->setProcessTimesReadable(readable);
        CGetSystemStatus status(std::move(figures), nullptr);

        QCOMPARE(status.getAppCpuUsage(), appCpu);
        QCOMPARE(status.getSystemCpuUsage(), systemCpu);
    }

    void memory()
    {
        auto figures = std::make_unique<ScriptedSystemFigures>();
        // Taken before the move so the test can still reach the script once the status object owns
        // it.
        ScriptedSystemFigures* script = figures.get();
        CGetSystemStatus status(std::move(figures), nullptr);

        // 200 MiB plus 512 KiB is expected to read as 200, so the half megabyte is dropped, not
        // rounded up; 3 GiB reads as 3072.
        script->setResidentBytes((200ll << 20) + 512 * 1024);
        script->setAvailableBytes(3ll << 30);
        QCOMPARE(status.getAppMemoryMB(), 200);
        QCOMPARE(status.getAvailMemoryMB(), 3072);

        // -1 from the script reads as 0 MB for both figures.
        script->setResidentBytes(-1);
        script->setAvailableBytes(-1);
        QCOMPARE(status.getAppMemoryMB(), 0);
        QCOMPARE(status.getAvailMemoryMB(), 0);
    }
};

QTEST_GUILESS_MAIN(TestSystemStatus)
#include "tst_systemstatus.moc"
