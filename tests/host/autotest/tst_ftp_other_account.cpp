#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include <QDir>
#include <QJsonDocument>
#include <QProcess>
#include <QtTest>

#include "AutoTestHarness.h"
#include "FtpControl.h"
#include "host/autotest/ftp/cftptest.h"
#include "host/autotest/mail/CMailPopServer.h"
#include "tests/support/TestFiles.h"

// The mail and FTP tests' folders when another account on this computer has put a link or a
// folder of its own on their way, against a Sentamo run by root: the start is refused and
// nothing is read or written through them. Acting as another account needs root; as an
// ordinary user the suite reports itself skipped to CTest.
class TestFtpOtherAccount : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<AutoTestHarness> m_harness;
    quint16 m_nFtpPort = 0;

    static bool asOtherAccount(const QStringList& command)
    {
        QProcess process;
        process.start(QStringLiteral("setpriv"),
                      QStringList{"--reuid=65534", "--regid=65534", "--clear-groups", "--"} +
                          command);
        return process.waitForFinished(kTestWaitMs) &&
               process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    }

    QJsonObject start(int subType, const QString& key, const QString& folder)
    {
        QJsonObject request{{"MainType", 301},
                            {"SubType", subType},
                            {"MsgID", subType},
                            {"PopServer", "127.0.0.1"},
                            {"FTPServer", "127.0.0.1"},
                            {"Port", m_nFtpPort},
                            {"UserName", "dev"},
                            {"Password", "test-Secret"},
                            {"DeviceDateTime", "2024-01-02 03:00:00"},
                            {"StorePath", m_harness->path(QStringLiteral("store"))},
                            {"DownLoadPath", m_harness->path(QStringLiteral("down"))}};
        request.insert(key, folder);
        return m_harness->ask(QJsonDocument(request).toJson(QJsonDocument::Compact));
    }

private slots:
    void initTestCase() { m_nFtpPort = FtpControl::freePort(); }

    void init()
    {
        m_harness = std::make_unique<AutoTestHarness>();
        // The other account must reach the folder it may write.
        QVERIFY(::chmod(QFile::encodeName(m_harness->path(QString())).constData(), 0755) == 0);
    }

    void cleanupTestCase()
    {
        m_harness.reset();
        CMailPopServer::destroyInstance();
        cftptest::destroyInstance();
    }

    void foldersOfAnotherAccountAreRefused_data()
    {
        QTest::addColumn<int>("subType");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("trap");
        for (int subType : {10, 12}) {
            for (const char* key : {"StorePath", "DownLoadPath"}) {
                const QByteArray row = QByteArray::number(subType) + ' ' + key + ": ";
                QTest::newRow(row + "its link") << subType << key << "link";
                QTest::newRow(row + "a link in its folder") << subType << key << "link in folder";
                QTest::newRow(row + "its folder") << subType << key << "folder";
            }
        }
    }

    void foldersOfAnotherAccountAreRefused()
    {
        QFETCH(int, subType);
        QFETCH(QString, key);
        QFETCH(QString, trap);
        const QString rootOnly = m_harness->path(QStringLiteral("root-only"));
        QVERIFY(writeFile(rootOnly + "/secret.txt", "secret"));
        QVERIFY(::chmod(QFile::encodeName(rootOnly).constData(), 0700) == 0);
        QVERIFY(::chmod(QFile::encodeName(rootOnly + "/secret.txt").constData(), 0600) == 0);
        const QString shared = m_harness->path(QStringLiteral("shared"));
        QVERIFY(QDir().mkpath(shared));
        QVERIFY(::chmod(QFile::encodeName(shared).constData(), 01777) == 0);
        const QString pics = shared + QStringLiteral("/pics");
        // A link a page would be led through: to the folder itself, or to where the FTP test
        // serves or copies to.
        if (trap == QLatin1String("link")) {
            QVERIFY(asOtherAccount({"ln", "-s", rootOnly, pics}));
        } else {
            QVERIFY(asOtherAccount({"mkdir", "-m", "0777", pics}));
            if (trap == QLatin1String("link in folder"))
                QVERIFY(asOtherAccount({"ln", "-s", rootOnly, pics + "/ftp"}));
        }
        const QStringList trapBefore =
            QDir(pics).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);

        const QJsonObject answer = start(subType, key, pics);
        QCOMPARE(answer.value("Ret").toInt(), 401002);
        QVERIFY(!CMailPopServer::getInstance()->isRunning());
        QVERIFY(!cftptest::getInstance()->isStarted());
        FtpControl client;
        QVERIFY(!client.open(m_nFtpPort));
        QCOMPARE(QDir(rootOnly).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 QStringList{"secret.txt"});
        QCOMPARE(readFile(rootOnly + "/secret.txt"), QByteArray("secret"));
        QCOMPARE(QDir(pics).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot),
                 trapBefore);
    }
};

// Exit code of a suite that cannot run here; CTest reports it as skipped.
constexpr int kSkipped = 77;

int main(int argc, char** argv)
{
    if (::geteuid() != 0) {
        std::puts("tst_ftp_other_account: acting as another account needs root; CI runs this "
                  "suite as root");
        return kSkipped;
    }
    QCoreApplication app(argc, argv);
    TestFtpOtherAccount test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_ftp_other_account.moc"
