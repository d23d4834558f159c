#include <QJsonDocument>
#include <QtTest>

#include "AutoTestHarness.h"
#include "FtpControl.h"
#include "OtherAccount.h"
#include "host/autotest/ftp/cftptest.h"
#include "host/autotest/mail/CMailPopServer.h"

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

    void init() { m_harness = std::make_unique<AutoTestHarness>(); }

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
        QTest::addColumn<QString>("linkInFolder");
        for (int subType : {10, 12}) {
            for (const char* key : {"StorePath", "DownLoadPath"}) {
                const QByteArray row = QByteArray::number(subType) + ' ' + key + ": ";
                QTest::newRow(row + "its link") << subType << key << "link" << QString();
                QTest::newRow(row + "a link in its folder") << subType << key << "folder"
                                                            << "ftp";
                QTest::newRow(row + "its folder") << subType << key << "folder" << QString();
            }
        }
    }

    void foldersOfAnotherAccountAreRefused()
    {
        QFETCH(int, subType);
        QFETCH(QString, key);
        QFETCH(QString, trap);
        QFETCH(QString, linkInFolder);
        // A link a page would be led through: to the folder itself, or to where the FTP test
        // serves or copies to.
        OtherAccountTrap trapped;
        QVERIFY(trapped.make(m_harness->path(QString()), trap, linkInFolder));

        const QJsonObject answer = start(subType, key, trapped.folder());
        QCOMPARE(answer.value("Ret").toInt(), 401002);
        QVERIFY(!CMailPopServer::getInstance()->isRunning());
        QVERIFY(!cftptest::getInstance()->isStarted());
        FtpControl client;
        QVERIFY(!client.open(m_nFtpPort));
        QVERIFY(trapped.untouched());
    }
};

int main(int argc, char** argv)
{
    if (!runsAsRoot("tst_ftp_other_account"))
        return kSkippedWithoutRoot;
    QCoreApplication app(argc, argv);
    TestFtpOtherAccount test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_ftp_other_account.moc"
