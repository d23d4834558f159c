/*
 * Runs the Browse program as a child process on a private Xvfb display and answers its dialogs
 * with ChooserDriver, like a user would. initTestCase starts the server and builds a temporary
 * directory of empty fixture files plus a runtime directory. Each test starts Browse through
 * startChooser, answers or cancels its dialog by title, then checks the exit code and the exact
 * bytes on stdout. QtTest runs the slots in declaration order, and all of them share the one
 * server and directory.
 */
#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

#include "ChooserDriver.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ScratchBin.h"
#include "tests/support/x11/XvfbServer.h"

// The chooser program on a real X display, answered through its dialogs as a user would.
class TestBrowse : public QObject
{
    Q_OBJECT

private:
    XvfbServer m_xvfb;
    ScratchBin m_bin;
    // Holds the fixture files and the runtime directory; every path handed to the chooser is built
    // from it by path().
    QTemporaryDir m_dir;

    QString path(const QString& relative) const { return m_dir.filePath(relative); }

    // DISPLAY and QT_QPA_PLATFORM=xcb make the child open its dialog on the Xvfb server rather
    // than on any display of the machine running the tests.
    bool startChooser(ChildProcess& chooser, const QStringList& arguments)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("DISPLAY", m_xvfb.display());
        environment.insert("QT_QPA_PLATFORM", "xcb");
        environment.insert("XDG_RUNTIME_DIR", path("runtime"));
        chooser.setEnvironment(environment);
        return chooser.start(m_bin.filePath("Browse"), arguments, m_dir.path());
    }

    // Browse exits with 0 only after writing a choice, so this is true only when the dialog was
    // answered with a path.
    static bool chose(ChildProcess& chooser)
    {
        return chooser.waitForExit() && chooser.process().exitStatus() == QProcess::NormalExit &&
               chooser.process().exitCode() == 0;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_xvfb.start());
        QVERIFY(m_bin.isValid());
        QVERIFY(m_dir.isValid());
        // The runtime directory is created with owner-only permissions, which is what Qt expects
        // of XDG_RUNTIME_DIR before it will use it without a warning.
        QDir().mkpath(path("runtime"));
        QFile::setPermissions(path("runtime"),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // Each fixture is created empty by opening it for writing; mkpath of the parent first
        // makes "dir with space" exist for the nested package.
        for (const char* file : {"pkg.zip", "logo.png", "rec.mp4", "dir with space/pkg.zip"}) {
            QDir().mkpath(QFileInfo(path(file)).path());
            QFile out(path(file));
            QVERIFY(out.open(QIODevice::WriteOnly));
        }
    }

    // Each row gives Browse's kind and flag (plus a logo type for kind 8), the title of the dialog
    // it shows, and the fixture to pick; the last row uses flag 0, so it picks the folder created
    // for the nested package.
    void printsTheChosenPathAlone_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("chosen");
        QTest::newRow("firmware package") << QStringList{"6", "1"} << "Choose a firmware package"
                                          << "pkg.zip";
        QTest::newRow("path with a space") << QStringList{"6", "1"} << "Choose a firmware package"
                                           << "dir with space/pkg.zip";
        QTest::newRow("web login logo") << QStringList{"8", "1", "4"} << "Choose the web login logo"
                                        << "logo.png";
        QTest::newRow("record file") << QStringList{"3", "1"} << "Choose a record file"
                                     << "rec.mp4";
        QTest::newRow("capture folder") << QStringList{"0", "0"} << "Choose the capture folder"
                                        << "dir with space";
    }

    // The typed path is absolute, and stdout must equal it exactly, so any newline or prefix added
    // by Browse would fail the comparison.
    void printsTheChosenPathAlone()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, title);
        QFETCH(QString, chosen);
        ChildProcess chooser;
        QVERIFY(startChooser(chooser, arguments));
        QVERIFY(ChooserDriver(m_xvfb.display()).choose(title, path(chosen)));
        QVERIFY(chose(chooser));
        QCOMPARE(QString::fromUtf8(chooser.allStandardOutput()), path(chosen));
    }

    // accept only presses Return, so the dialog must hand back the proposed path unchanged; the
    // Produce folder is created first so the proposed location exists.
    void savesWhereItProposes()
    {
        ChildProcess chooser;
        const QString proposed = path("Produce/General_1_20240506070809.zip");
        QDir().mkpath(path("Produce"));
        QVERIFY(startChooser(chooser, {"101", "1", path("Produce"), proposed, ".Zip(*.zip)"}));
        QVERIFY(ChooserDriver(m_xvfb.display()).accept("Save the firmware package"));
        QVERIFY(chose(chooser));
        QCOMPARE(QString::fromUtf8(chooser.allStandardOutput()), proposed);
    }

    // choose clears the proposed name before typing, so the output must be the typed path outside
    // Produce, not the proposal.
    void savesWhereTheUserTypes()
    {
        ChildProcess chooser;
        QVERIFY(startChooser(
            chooser, {"101", "1", path("Produce"), path("Produce/proposed.zip"), ".Zip(*.zip)"}));
        QVERIFY(
            ChooserDriver(m_xvfb.display()).choose("Save the firmware package", path("mine.zip")));
        QVERIFY(chose(chooser));
        QCOMPARE(QString::fromUtf8(chooser.allStandardOutput()), path("mine.zip"));
    }

    // Escape makes the dialog return an empty string, which Browse reports with exit code 1 and
    // nothing on stdout.
    void aCancelPrintsNothing()
    {
        ChildProcess chooser;
        QVERIFY(startChooser(chooser, {"6", "1"}));
        QVERIFY(ChooserDriver(m_xvfb.display()).cancel("Choose a firmware package"));
        QVERIFY(chooser.waitForExit());
        QCOMPARE(chooser.process().exitCode(), 1);
        QCOMPARE(chooser.allStandardOutput(), QByteArray());
    }

    // "six" is not a number, so Browse fails before any dialog exists; no driver is needed and the
    // usage text goes to stderr with exit code 2.
    void badArgumentsShowNoDialog()
    {
        ChildProcess chooser;
        QVERIFY(startChooser(chooser, {"six"}));
        QVERIFY(chooser.waitForExit());
        QCOMPARE(chooser.process().exitCode(), 2);
        QCOMPARE(chooser.allStandardOutput(), QByteArray());
        QVERIFY(chooser.allStandardError().contains("usage"));
    }
};

// The test process itself shows no window; the dialog lives only in the Browse child.
QTEST_GUILESS_MAIN(TestBrowse)
#include "tst_browse.moc"
