#include <netinet/tcp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <vector>

#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include "host/core/PeerOwner.h"

Q_DECLARE_METATYPE(PeerOwner::Peer)
Q_DECLARE_METATYPE(PeerOwner::SocketRow)

// Finding the user behind the other end of a loopback connection from the kernel.
class TestPeerOwner : public QObject
{
    Q_OBJECT

private:
    using Peer = PeerOwner::Peer;

    // A connection to a server of this process; `accepted` is the server's end.
    struct Connection {
        QTcpServer server;
        QTcpSocket client;
        QTcpSocket* accepted = nullptr;

        bool open(const QString& text)
        {
            const QHostAddress address(text);
            if (!server.listen(address))
                return false;
            client.connectToHost(address, server.serverPort());
            if (!client.waitForConnected(5000) || !server.waitForNewConnection(5000))
                return false;
            accepted = server.nextPendingConnection();
            return accepted != nullptr;
        }
        PeerOwner::Endpoint peer() const { return {accepted->peerAddress(), accepted->peerPort()}; }
        PeerOwner::Endpoint local() const
        {
            return {accepted->localAddress(), accepted->localPort()};
        }
        // The kernel's number of the client's socket, as its row names it.
        quint64 clientInode() const
        {
            struct stat status = {};
            return ::fstat(int(client.socketDescriptor()), &status) == 0 ? status.st_ino : 0;
        }
    };

    static void eachLoopback()
    {
        QTest::addColumn<QString>("address");
        QTest::newRow("IPv4") << "127.0.0.1";
        QTest::newRow("IPv6") << "::1";
    }

private slots:
    void rowVouchesOnlyForALiveSocket_data()
    {
        QTest::addColumn<PeerOwner::SocketRow>("row");
        QTest::addColumn<qint64>("ownUid");
        QTest::addColumn<Peer>("peer");
        QTest::newRow("own user's")
            << PeerOwner::SocketRow{TCP_ESTABLISHED, 1000, 4242} << 1000LL << Peer::OwnUser;
        QTest::newRow("another account's")
            << PeerOwner::SocketRow{TCP_ESTABLISHED, 65534, 4242} << 1000LL << Peer::OtherUser;
        QTest::newRow("root's, Sentamo as root")
            << PeerOwner::SocketRow{TCP_ESTABLISHED, 0, 4242} << 0LL << Peer::OwnUser;
        // A client that has sent its request and closed: the kernel lists the orphan as root's.
        QTest::newRow("closed, FIN_WAIT2, Sentamo as root")
            << PeerOwner::SocketRow{TCP_FIN_WAIT2, 0, 0} << 0LL << Peer::OtherUser;
        QTest::newRow("closed, TIME_WAIT, Sentamo as root")
            << PeerOwner::SocketRow{TCP_TIME_WAIT, 0, 0} << 0LL << Peer::OtherUser;
        QTest::newRow("closed, uid kept")
            << PeerOwner::SocketRow{TCP_FIN_WAIT2, 1000, 0} << 1000LL << Peer::OtherUser;
        // Done sending but still held by its program, which waits for the answer.
        QTest::newRow("half-closed, own user's")
            << PeerOwner::SocketRow{TCP_FIN_WAIT2, 1000, 4242} << 1000LL << Peer::OwnUser;
    }

    void rowVouchesOnlyForALiveSocket()
    {
        QFETCH(PeerOwner::SocketRow, row);
        QFETCH(qint64, ownUid);
        QFETCH(Peer, peer);
        QCOMPARE(PeerOwner::judge(&row, QHostAddress::LocalHost, ownUid), peer);
    }

    void peersMissingFromTheTables_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<Peer>("peer");
        // A connection of this computer that is gone already has nobody to vouch for it.
        QTest::newRow("loopback") << "127.0.0.1" << Peer::OtherUser;
        QTest::newRow("other loopback address") << "127.0.0.2" << Peer::OtherUser;
        QTest::newRow("IPv6 loopback") << "::1" << Peer::OtherUser;
        QTest::newRow("IPv4 in IPv6") << "::ffff:127.0.0.1" << Peer::OtherUser;
        QTest::newRow("another computer") << "192.0.2.7" << Peer::OtherComputer;
    }

    void peersMissingFromTheTables()
    {
        QFETCH(QString, address);
        QFETCH(Peer, peer);
        // Port 1 talks to no port 2 here.
        QCOMPARE(PeerOwner::classify({QHostAddress(address), 1}, {QHostAddress::LocalHost, 2}),
                 peer);
    }

    void ownConnectionIsOwnUser_data() { eachLoopback(); }

    void ownConnectionIsOwnUser()
    {
        QFETCH(QString, address);
        Connection connection;
        QVERIFY(connection.open(address));
        QCOMPARE(PeerOwner::classify(int(connection.accepted->socketDescriptor())), Peer::OwnUser);
        PeerOwner::SocketRow row;
        QVERIFY(PeerOwner::rowOf(connection.peer(), connection.local(), row));
        QCOMPARE(row.state, int(TCP_ESTABLISHED));
        QCOMPARE(row.uid, qint64(::geteuid()));
        QVERIFY(row.inode != 0);
        // The server's own end is no peer's.
        QVERIFY(PeerOwner::rowOf(connection.local(), connection.peer(), row));
        QVERIFY(row.inode != 0);
    }

    // The client has closed its socket by the time it is looked up: its row is an orphan,
    // which vouches for nobody, not even Sentamo's own user (root, for one).
    void closedClientIsNobodysOwn_data() { eachLoopback(); }

    void closedClientIsNobodysOwn()
    {
        QFETCH(QString, address);
        Connection connection;
        QVERIFY(connection.open(address));
        connection.client.write("request");
        QVERIFY(connection.client.waitForBytesWritten(5000));
        connection.client.abort();
        PeerOwner::SocketRow row;
        QVERIFY(PeerOwner::rowOf(connection.peer(), connection.local(), row));
        QCOMPARE(row.inode, quint64(0));
        QCOMPARE(PeerOwner::classify(int(connection.accepted->socketDescriptor())),
                 Peer::OtherUser);
    }

    // One thread asks about many connections one after the other, among them ones whose client
    // has gone and ones that were never there (the kernel answers those with an error): every
    // answer is about the connection asked for.
    void eachAnswerIsAboutTheConnectionAskedFor()
    {
        constexpr int kEach = 8;
        constexpr int kRounds = 50;
        std::vector<std::unique_ptr<Connection>> live;
        std::vector<std::unique_ptr<Connection>> closed;
        for (int i = 0; i < kEach; ++i) {
            live.push_back(std::make_unique<Connection>());
            QVERIFY(live.back()->open(i % 2 ? "::1" : "127.0.0.1"));
            closed.push_back(std::make_unique<Connection>());
            QVERIFY(closed.back()->open(i % 2 ? "::1" : "127.0.0.1"));
            closed.back()->client.abort();
        }
        const PeerOwner::Endpoint missingPeer{QHostAddress::LocalHost, 1};
        const PeerOwner::Endpoint missingLocal{QHostAddress::LocalHost, 2};
        for (int round = 0; round < kRounds; ++round) {
            for (int i = 0; i < kEach; ++i) {
                PeerOwner::SocketRow row;
                QVERIFY(!PeerOwner::rowOf(missingPeer, missingLocal, row));
                QCOMPARE(PeerOwner::classify(missingPeer, missingLocal), Peer::OtherUser);

                QVERIFY(PeerOwner::rowOf(live[i]->peer(), live[i]->local(), row));
                QCOMPARE(row.inode, live[i]->clientInode());
                QCOMPARE(PeerOwner::classify(int(live[i]->accepted->socketDescriptor())),
                         Peer::OwnUser);

                QVERIFY(PeerOwner::rowOf(closed[i]->peer(), closed[i]->local(), row));
                QCOMPARE(row.inode, quint64(0));
                QCOMPARE(PeerOwner::classify(int(closed[i]->accepted->socketDescriptor())),
                         Peer::OtherUser);
            }
        }
    }

    // A listener on the peer's port is not the peer, whoever owns it.
    void listenerOnThePeersPortIsNoPeer()
    {
        QTcpServer listener;
        QVERIFY(listener.listen(QHostAddress::LocalHost));
        const PeerOwner::Endpoint peer{QHostAddress::LocalHost, listener.serverPort()};
        const PeerOwner::Endpoint local{QHostAddress::LocalHost, 2};
        PeerOwner::SocketRow row;
        QVERIFY(!PeerOwner::rowOf(peer, local, row));
        QCOMPARE(PeerOwner::classify(peer, local), Peer::OtherUser);
    }
};

QTEST_GUILESS_MAIN(TestPeerOwner)
#include "tst_peerowner.moc"
