/*
 * Tests the ProcText parsers on fixed text and then this platform's SystemFigures against the
 * running test process. The data rows feed parseCpuLine and parseKilobyteField. The last slot
 * calls createSystemFigures and checks that both process and system processor times move while the
 * test burns processor time.
 */
#include <QtTest>

#include "platform/native/system/ProcText.h"
#include "platform/native/system/SystemFigures.h"

class TestSystemFigures : public QObject
{
    Q_OBJECT

private slots:
    void cpuLine_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<quint64>("idle");
        QTest::addColumn<quint64>("busy");
        // The idle figure is the fourth plus fifth numbers, 400 + 50 = 450. Busy is the other
        // numbers up to the eighth, 100 + 20 + 30 + 6 + 7 + 8 = 171. The trailing zeros and the
        // cpu0 line do not count.
        QTest::newRow("kernel 5 and later")
            << QByteArray("cpu  100 20 30 400 50 6 7 8 0 0\ncpu0 1 2 3 4 5 6 7 8 0 0\n") << true
            << quint64(450) << quint64(171);
        // Seven numbers are enough: idle is 4 + 5 = 9 and busy is 1 + 2 + 3 + 6 + 7 = 19, with no
        // eighth column added.
        QTest::newRow("no steal column")
            << QByteArray("cpu 1 2 3 4 5 6 7\n") << true << quint64(9) << quint64(19);
        // Only a first line naming the aggregate cpu is accepted; cpu0 there fails even with eight
        // numbers.
        QTest::newRow("first line is a single processor")
            << QByteArray("cpu0 1 2 3 4 5 6 7 8\n") << false << quint64(0) << quint64(0);
        QTest::newRow("short") << QByteArray("cpu 1 2 3\n") << false << quint64(0) << quint64(0);
        QTest::newRow("not a number")
            << QByteArray("cpu 1 2 x 4 5 6 7 8\n") << false << quint64(0) << quint64(0);
        QTest::newRow("empty") << QByteArray() << false << quint64(0) << quint64(0);
    }

    void cpuLine()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, ok);
        QFETCH(quint64, idle);
        QFETCH(quint64, busy);
        SystemCpuTimes times;
        QCOMPARE(ProcText::parseCpuLine(text, times), ok);
        // Figures are compared only for accepted lines; after a refusal, the contents of times are
        // not checked.
        if (ok) {
            QCOMPARE(times.idle, idle);
            QCOMPARE(times.busy, busy);
        }
    }

    void kilobyteField_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<qint64>("bytes");
        const QByteArray status = "Name:\tLorimex_x64\nVmPeak:\t  300 kB\nVmRSS:\t   2048 kB\n";
        // The kB value is multiplied by 1024, so 2048 kB gives 2097152 bytes, and the earlier
        // VmPeak line is skipped.
        QTest::newRow("VmRSS") << status << QByteArray("VmRSS") << qint64(2048 * 1024);
        QTest::newRow("first line")
            << QByteArray("MemAvailable:  10 kB\n") << QByteArray("MemAvailable") << qint64(10240);
        // The name must be followed directly by its colon, so VmRSSx does not match VmRSS.
        QTest::newRow("prefix of another name")
            << QByteArray("VmRSSx: 5 kB\n") << QByteArray("VmRSS") << qint64(-1);
        QTest::newRow("missing") << status << QByteArray("MemAvailable") << qint64(-1);
        // -1 marks both a field that is absent and a value without its kB unit.
        QTest::newRow("no unit") << QByteArray("VmRSS: 5\n") << QByteArray("VmRSS") << qint64(-1);
    }

    void kilobyteField()
    {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, name);
        QFETCH(qint64, bytes);
        QCOMPARE(ProcText::parseKilobyteField(text, name), bytes);
    }

    void realFiguresOfThisProcess()
    {
        const std::unique_ptr<SystemFigures> figures = createSystemFigures();
        QVERIFY(figures->processorCount() >= 1);
        // The running test process must hold more than 1 MiB resident.
        QVERIFY(figures->processResidentBytes() > 1024 * 1024);
        QVERIFY(figures->availableMemoryBytes() > 0);

        const qint64 tick = figures->tickCountMs();
        qint64 cpuBefore = 0;
        SystemCpuTimes systemBefore;
        QVERIFY(figures->processCpuTimeMs(cpuBefore));
        QVERIFY(figures->systemCpuTimes(systemBefore));

        // Burn processor time until the process clock shows it (bounded by the test's time-out).
        qint64 cpuAfter = cpuBefore;
        volatile quint64 sink = 0;
        // Loops until the process clock has advanced at least 30 ms. Writing the sum to the
        // volatile sink keeps the adding loop from being optimised away.
        while (cpuAfter < cpuBefore + 30) {
            for (int i = 0; i < 1000000; ++i)
                sink = sink + i;
            QVERIFY(figures->processCpuTimeMs(cpuAfter));
        }
        // By then, at least one millisecond of tick count must have passed.
        QVERIFY(figures->tickCountMs() >= tick + 1);
        SystemCpuTimes systemAfter;
        QVERIFY(figures->systemCpuTimes(systemAfter));
        // System-wide busy time must also have grown, since this process spent processor time in
        // between.
        QVERIFY(systemAfter.busy > systemBefore.busy);
    }
};

QTEST_GUILESS_MAIN(TestSystemFigures)
#include "tst_systemfigures.moc"
