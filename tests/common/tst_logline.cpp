#include <QtTest>

#include "common/LogLine.h"

// The time of a log line, made a second at a time.
class TestLogLine : public QObject
{
    Q_OBJECT

private slots:
    void timeTextMatchesTheClock_data()
    {
        QTest::addColumn<int>("offsetFromUtc");
        QTest::newRow("east of UTC") << 19800;
        QTest::newRow("west of UTC") << -3600;
    }

    // One writer formats instants in this order: within a second, into the next, back again,
    // and before 1970, each as the date and time classes would.
    void timeTextMatchesTheClock()
    {
        QFETCH(int, offsetFromUtc);
        const qint64 instants[] = {1765780799999,
                                   1765780800000,
                                   1765780800005,
                                   1765780800050,
                                   1765780800999,
                                   1765780799998,
                                   -1,
                                   -999,
                                   -1000,
                                   -1001,
                                   0};
        LogTimeText times(offsetFromUtc);
        for (const qint64 msecs : instants) {
            const QString expected =
                QDateTime::fromMSecsSinceEpoch(msecs, Qt::OffsetFromUTC, offsetFromUtc)
                    .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss zzz"));
            QCOMPARE(times.of(msecs), expected);
        }
    }
};

QTEST_GUILESS_MAIN(TestLogLine)
#include "tst_logline.moc"
