/*
 * Checks OriginPolicy::admits over a table of origins and peer kinds, with one configured allowed
 * origin. Clients of the own user are admitted with no origin, a loopback or localhost origin, or
 * the configured one, but not a foreign origin. Other users' local programs are refused whatever
 * origin they claim. Other computers are admitted only with the configured or a loopback origin.
 */
#include <QtTest>

#include "host/core/OriginPolicy.h"

// Registers Peer so it can serve as a QTest data column.
Q_DECLARE_METATYPE(PeerOwner::Peer)

// Who may open a session or use the commands, by the page's origin and where the client is.
class TestOriginPolicy : public QObject
{
    Q_OBJECT

private slots:
    void admits_data()
    {
        using Peer = PeerOwner::Peer;
        QTest::addColumn<QString>("origin");
        QTest::addColumn<Peer>("peer");
        QTest::addColumn<bool>("admitted");
        const QString loopback = "http://127.0.0.1:8080";
        const QString configured = "https://portal.example.com:8443";
        const QString foreign = "http://evil.example";
        QTest::newRow("own program") << QString() << Peer::OwnUser << true;
        QTest::newRow("own loopback page") << loopback << Peer::OwnUser << true;
        QTest::newRow("own localhost page") << "http://localhost" << Peer::OwnUser << true;
        QTest::newRow("own configured page") << configured << Peer::OwnUser << true;
        QTest::newRow("own foreign page") << foreign << Peer::OwnUser << false;
        // Any local program can claim an origin.
        QTest::newRow("other user's program") << QString() << Peer::OtherUser << false;
        QTest::newRow("other user, loopback origin") << loopback << Peer::OtherUser << false;
        QTest::newRow("other user, configured origin") << configured << Peer::OtherUser << false;
        QTest::newRow("other computer's program") << QString() << Peer::OtherComputer << false;
        QTest::newRow("other computer, configured page")
            << configured << Peer::OtherComputer << true;
        QTest::newRow("other computer, loopback page") << loopback << Peer::OtherComputer << true;
        QTest::newRow("other computer, foreign page") << foreign << Peer::OtherComputer << false;
    }

    void admits()
    {
        QFETCH(QString, origin);
        QFETCH(PeerOwner::Peer, peer);
        QFETCH(bool, admitted);
        // The allowed list holds only the origin used in the configured rows.
        const OriginPolicy policy({QStringLiteral("https://portal.example.com:8443")});
        QCOMPARE(policy.admits(origin, peer), admitted);
    }
};

QTEST_GUILESS_MAIN(TestOriginPolicy)
#include "tst_originpolicy.moc"
