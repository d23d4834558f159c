#include <QApplication>
#include <QtTest>

#include "AutoTestHarness.h"
#include "FolderRequests.h"
#include "OtherAccount.h"
#include "tests/support/x11/XvfbServer.h"

// The folders the automatic tests write into (case folders, the plug-in's folder, reports and
// their export, the configuration package's) when another account on this computer has put a
// link or a folder of its own where a page or the plug-in names them, against a Sentamo run by
// root: the request answers its error and nothing is read or written through them. Acting as
// another account needs root; as an ordinary user the suite reports itself skipped to CTest.
class TestAutoTestOtherAccount : public QObject
{
    Q_OBJECT

private slots:
    void foldersOfAnotherAccountAreRefused_data()
    {
        QTest::addColumn<QString>("family");
        QTest::addColumn<QString>("trap");
        for (const QString& family : FolderRequests::families()) {
            const QByteArray row = family.toUtf8() + ": ";
            QTest::newRow(row + "its link") << family << "link";
            QTest::newRow(row + "its folder") << family << "folder";
        }
    }

    void foldersOfAnotherAccountAreRefused()
    {
        QFETCH(QString, family);
        QFETCH(QString, trap);
        AutoTestHarness harness;
        OtherAccountTrap trapped;
        QVERIFY(trapped.make(harness.path(QString()), trap));

        const QJsonObject answer = FolderRequests::ask(harness, family, trapped.folder());
        QCOMPARE(answer.value("Ret").toInt(), FolderRequests::refusedRet(family));
        QVERIFY(!FolderRequests::names(answer, trapped.folder()));
        QVERIFY(trapped.untouched());
    }
};

int main(int argc, char** argv)
{
    if (!runsAsRoot("tst_autotest_other_account"))
        return kSkippedWithoutRoot;
    // The screenshots want a display.
    XvfbServer server;
    if (!server.start()) {
        qCritical("cannot start Xvfb");
        return 1;
    }
    qputenv("DISPLAY", server.display().toLocal8Bit());
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    TestAutoTestOtherAccount test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_autotest_other_account.moc"
