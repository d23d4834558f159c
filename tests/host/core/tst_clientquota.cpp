#include <QtTest>

#include "host/core/ClientQuota.h"

// How waiting places are shared out among clients.
class TestClientQuota : public QObject
{
    Q_OBJECT

private slots:
    void aClientThatUsesItsShareLeavesOthersTheirs()
    {
        ClientQuota quota(2, 5);
        QVERIFY(quota.take("a"));
        QVERIFY(quota.take("a"));
        QVERIFY(!quota.take("a"));
        QVERIFY(quota.take("b"));
        QVERIFY(quota.take("b"));
        QVERIFY(quota.take("c"));
        // The total is used up: even a client that holds nothing waits.
        QVERIFY(!quota.take("d"));
        quota.give("a");
        QVERIFY(quota.take("d"));
        QVERIFY(!quota.take("a"));
    }

    void givingBackWhatWasNeverTakenChangesNothing()
    {
        ClientQuota quota(1, 1);
        quota.give("a");
        QVERIFY(quota.take("b"));
        QVERIFY(!quota.take("a"));
    }
};

QTEST_GUILESS_MAIN(TestClientQuota)
#include "tst_clientquota.moc"
