#include <QtTest>

#include "host/core/ClientQuota.h"

// How waiting places are shared out among clients.
class TestClientQuota : public QObject
{
    Q_OBJECT

private slots:
    void aClientThatUsesItsShareLeavesOthersTheirs()
    {
        ClientQuota quota(2, 4);
        const ClientQuota::Ticket first = quota.take("a");
        QVERIFY(first != 0);
        QVERIFY(quota.take("a") != 0);
        QCOMPARE(quota.take("a"), ClientQuota::Ticket(0));
        QVERIFY(quota.take("b") != 0);
        QVERIFY(quota.take("c") != 0);
        quota.give(first);
        QVERIFY(quota.take("d") != 0);
    }

    void theTotalIsKeptWhenNobodyHoldsMoreThanANewcomerWould()
    {
        ClientQuota quota(2, 3);
        const ClientQuota::Ticket first = quota.take("a");
        QVERIFY(quota.take("b") != 0);
        QVERIFY(quota.take("c") != 0);
        QCOMPARE(quota.take("d"), ClientQuota::Ticket(0));
        QCOMPARE(quota.take("a"), ClientQuota::Ticket(0));
        quota.give(first);
        QVERIFY(quota.take("d") != 0);
    }

    void givingBackWhatWasNeverTakenChangesNothing()
    {
        ClientQuota quota(1, 1);
        quota.give(12345);
        QVERIFY(quota.take("b") != 0);
        QCOMPARE(quota.take("a"), ClientQuota::Ticket(0));
    }

    // One client under several names (origins, addresses) holds every place: a newcomer takes
    // the oldest place of the name holding most, whose holder is told, until the newcomer holds
    // about as many as each of them.
    void aNewcomerTakesTheOldestPlaceOfTheClientHoldingMost()
    {
        ClientQuota quota(4, 6);
        QList<ClientQuota::Ticket> yielded;
        const auto yield = [&yielded](ClientQuota::Ticket place) { yielded << place; };
        QList<ClientQuota::Ticket> mostPlaces;
        for (int i = 0; i < 4; ++i)
            mostPlaces << quota.take("many 1", yield);
        QVERIFY(quota.take("many 2", yield) != 0);
        QVERIFY(quota.take("many 2", yield) != 0);
        QVERIFY(yielded.isEmpty());

        const ClientQuota::Ticket newcomer = quota.take("page", yield);
        QVERIFY(newcomer != 0);
        QCOMPARE(yielded, QList<ClientQuota::Ticket>{mostPlaces.at(0)});
        QVERIFY(quota.take("page", yield) != 0);
        QCOMPARE(yielded, (QList<ClientQuota::Ticket>{mostPlaces.at(0), mostPlaces.at(1)}));
        // Two each now: nobody holds enough more to give up a place.
        QCOMPARE(quota.take("page", yield), ClientQuota::Ticket(0));
        QCOMPARE(yielded.size(), 2);

        // A place taken away is gone: giving it back frees nothing.
        quota.give(mostPlaces.at(0));
        QCOMPARE(quota.take("many 2", yield), ClientQuota::Ticket(0));
        quota.give(newcomer);
        QVERIFY(quota.take("many 2", yield) != 0);
        QCOMPARE(yielded.size(), 2);
    }
};

QTEST_GUILESS_MAIN(TestClientQuota)
#include "tst_clientquota.moc"
