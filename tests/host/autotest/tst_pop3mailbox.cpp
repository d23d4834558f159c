#include <atomic>
#include <thread>

#include <QStringList>
#include <QtTest>

#include "host/autotest/mail/Pop3Mailbox.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TestPaths.h"

namespace {

// The check's own wait, long enough for any answer of a loopback server on a busy machine; a
// server that keeps silent costs one such wait.
constexpr int kReplyWaitMs = 5000;

QString statusText(Pop3Mailbox::Status status)
{
    switch (status) {
    case Pop3Mailbox::POP3_OK:
        return QStringLiteral("logged in");
    case Pop3Mailbox::POP3_AUTH_ERROR:
        return QStringLiteral("log-in refused");
    case Pop3Mailbox::POP3_TLS_ERROR:
        return QStringLiteral("TLS failed");
    default:
        return QStringLiteral("no connection");
    }
}

// What the mailbox answers when asked as the mail check asks it: log in, count (the mails
// there before), count again, fetch the new mails while the connection lasts, close.
QString checkOnce(Pop3Mailbox& mailbox, int port)
{
    QStringList steps;
    const Pop3Mailbox::Status status =
        mailbox.connectToHost(QStringLiteral("127.0.0.1"), port, QStringLiteral("alarms"),
                              QStringLiteral("secret"), Pop3Mailbox::SECURITY_PLAIN);
    steps << statusText(status);
    if (status == Pop3Mailbox::POP3_OK) {
        const int before = mailbox.messageCount();
        const int now = mailbox.messageCount();
        steps << QStringLiteral("count %1").arg(before) << QStringLiteral("count %1").arg(now);
        for (int i = before + 1; before >= 0 && i <= now && mailbox.isConnected(); ++i)
            steps << (mailbox.retrieve(i).isNull() ? "no mail" : "mail");
    }
    steps << (mailbox.isConnected() ? "connected" : "dropped");
    mailbox.disconnectFromHost();
    return steps.join(QStringLiteral(", "));
}

// The mailbox asked on a thread of its own, as the check does; stopped and waited for however
// the test ends.
struct CheckThread {
    std::atomic<bool> stop{false};
    std::atomic<bool> done{false};
    QString outcome;
    std::thread thread;

    void start(int port, int replyWaitMs)
    {
        thread = std::thread([this, port, replyWaitMs] {
            Pop3Mailbox mailbox(stop, replyWaitMs);
            outcome = checkOnce(mailbox, port);
            done = true;
        });
    }
    ~CheckThread()
    {
        stop = true;
        if (thread.joinable())
            thread.join();
    }
};

} // namespace

// The POP3 mailbox against a server that fails at one command: whatever the exchange and its
// end threw, the mailbox answers the failure, ends the connection and every object of the
// mail library behind it, and asks nothing more of a server that has fallen out of step.
class TestPop3Mailbox : public QObject
{
    Q_OBJECT

private slots:
    void serverFails_data()
    {
        // The fault of pop3_faulty.py and the command it happens at.
        QTest::addColumn<QString>("failure");
        QTest::addColumn<bool>("stopAtFault"); // else the server's silence runs out
        QTest::addColumn<QString>("outcome");
        const QString noConnection = QStringLiteral("no connection, dropped");
        const QString noCount = QStringLiteral("logged in, count -1, count -1, dropped");
        const QString noMail = QStringLiteral("logged in, count 1, count 3, no mail, dropped");
        QTest::newRow("stopped at the log-in") << "stall USER" << true << noConnection;
        QTest::newRow("stopped at the count") << "stall STAT" << true << noCount;
        QTest::newRow("stopped at a mail") << "stall RETR 2" << true << noMail;
        QTest::newRow("log-in never answered") << "stall PASS" << false << noConnection;
        QTest::newRow("mail never answered") << "stall RETR 2" << false << noMail;
        QTest::newRow("closed at the log-in") << "close USER" << false << noConnection;
        QTest::newRow("closed at the count") << "close STAT" << false << noCount;
        QTest::newRow("closed at a mail") << "close RETR 2" << false << noMail;
        QTest::newRow("log-in refused") << "refuse PASS" << false << "log-in refused, dropped";
        // A refusal leaves the connection in step with the server.
        QTest::newRow("count refused")
            << "refuse STAT" << false << "logged in, count -1, count -1, connected";
    }

    void serverFails()
    {
        QFETCH(QString, failure);
        QFETCH(bool, stopAtFault);
        QFETCH(QString, outcome);
        PythonPeer server;
        QVERIFY(server.start(TestPaths::fixture(QStringLiteral("mail/pop3_faulty.py")),
                             {failure.section(' ', 0, 0), failure.section(' ', 1)}));
        CheckThread check;
        // A stopped mailbox gives up at once: here only the stop may end its wait.
        check.start(server.port(), stopAtFault ? 10 * kTestWaitMs : kReplyWaitMs);
        const QString fault = server.waitForLine(failure.section(' ', 0, 0).toUpper() + ' ');
        QVERIFY2(fault.startsWith(QStringLiteral("1 ")), qPrintable(fault));
        if (stopAtFault)
            check.stop = true;
        QVERIFY(waitUntil([&] { return check.done.load(); }));
        QCOMPARE(check.outcome, outcome);
        QCOMPARE(server.waitForLine(QStringLiteral("ENDED ")), QStringLiteral("1"));
    }
};

QTEST_GUILESS_MAIN(TestPop3Mailbox)
#include "tst_pop3mailbox.moc"
