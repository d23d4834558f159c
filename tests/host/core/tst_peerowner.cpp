#include <unistd.h>

#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include "host/core/PeerOwner.h"

Q_DECLARE_METATYPE(PeerOwner::Peer)

// Finding the user behind the other end of a loopback connection in the kernel's tables.
class TestPeerOwner : public QObject
{
    Q_OBJECT

private:
    using Endpoint = PeerOwner::Endpoint;

    // The header and rows as /proc/net/tcp and tcp6 print them: a client at port 41394
    // (A1B2) of uid 1000 talking to the server at 54455 (D4B7) of uid 0, both ends listed.
    static QByteArray table(const QByteArray& client, const QByteArray& server)
    {
        return "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid "
               " timeout inode\n"
               "   0: " +
               server + ":D4B7 " + client +
               ":A1B2 01 00000000:00000000 00:00000000 00000000     0        0 101 1 0 20 4 "
               "30 10 -1\n"
               "   1: " +
               client + ":A1B2 " + server +
               ":D4B7 01 00000000:00000000 00:00000000 00000000  1000        0 102 1 0 20 4 "
               "30 10 -1\n";
    }

private slots:
    void findsThePeersRow_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("address");
        QTest::newRow("IPv4") << table("0100007F", "0100007F") << "127.0.0.1";
        QTest::newRow("IPv4 in IPv6")
            << table("0000000000000000FFFF00000100007F", "0000000000000000FFFF00000100007F")
            << "127.0.0.1";
        QTest::newRow("IPv6") << table("00000000000000000000000001000000",
                                       "00000000000000000000000001000000")
                              << "::1";
    }

    void findsThePeersRow()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, address);
        const Endpoint peer{QHostAddress(address), 41394};
        const Endpoint server{QHostAddress(address), 54455};
        QCOMPARE(PeerOwner::uidInTable(text, peer, server), qint64(1000));
        // The server's own end is not the peer's.
        QCOMPARE(PeerOwner::uidInTable(text, server, peer), qint64(0));
        QCOMPARE(PeerOwner::uidInTable(text, {QHostAddress(address), 41395}, server), qint64(-1));
        QCOMPARE(PeerOwner::uidInTable(text, {QHostAddress("127.0.0.2"), 41394}, server),
                 qint64(-1));
    }

    void brokenRowsAreSkipped()
    {
        const QByteArray text = "header\n   0: zz:yy 0100007F:D4B7 01 0 0 0 5\n"
                                "   1: 0100007F:A1B2\n" +
                                table("0100007F", "0100007F").split('\n').value(2) + "\n";
        QCOMPARE(PeerOwner::uidInTable(text, {QHostAddress("127.0.0.1"), 41394},
                                       {QHostAddress("127.0.0.1"), 54455}),
                 qint64(1000));
    }

    void peersMissingFromTheTables_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<PeerOwner::Peer>("peer");
        // A connection of this computer that is gone already has nobody to vouch for it.
        QTest::newRow("loopback") << "127.0.0.1" << PeerOwner::Peer::OtherUser;
        QTest::newRow("other loopback address") << "127.0.0.2" << PeerOwner::Peer::OtherUser;
        QTest::newRow("IPv6 loopback") << "::1" << PeerOwner::Peer::OtherUser;
        QTest::newRow("IPv4 in IPv6") << "::ffff:127.0.0.1" << PeerOwner::Peer::OtherUser;
        QTest::newRow("another computer") << "192.0.2.7" << PeerOwner::Peer::OtherComputer;
    }

    void peersMissingFromTheTables()
    {
        QFETCH(QString, address);
        QFETCH(PeerOwner::Peer, peer);
        // Port 1 talks to no port 2 here.
        QCOMPARE(PeerOwner::classify({QHostAddress(address), 1}, {QHostAddress::LocalHost, 2}),
                 peer);
    }

    void ownConnectionIsOwnUser()
    {
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, server.serverPort());
        QVERIFY(client.waitForConnected(5000));
        QVERIFY(server.waitForNewConnection(5000));
        QTcpSocket* accepted = server.nextPendingConnection();
        QCOMPARE(PeerOwner::classify(int(accepted->socketDescriptor())), PeerOwner::Peer::OwnUser);
        QCOMPARE(PeerOwner::uidOf({accepted->peerAddress(), accepted->peerPort()},
                                  {accepted->localAddress(), accepted->localPort()}),
                 qint64(::geteuid()));
        client.close();
    }
};

QTEST_GUILESS_MAIN(TestPeerOwner)
#include "tst_peerowner.moc"
