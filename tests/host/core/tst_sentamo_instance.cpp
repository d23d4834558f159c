#include <QDir>
#include <QtTest>

#include "InstancePlants.h"
#include "host/core/SingleInstanceGuard.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ScratchBin.h"
#include "tests/support/SentamoRunner.h"

// Runs the real Sentamo from scratch copies of build/bin. Each test gets its own runtime,
// temporary and home folders, so a Sentamo the developer runs by hand does not interfere.
class TestSentamoInstance : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_runtime;
    QTemporaryDir m_home;
    QProcessEnvironment m_environment;

    static constexpr char kRefusal[] = "another copy of Sentamo is already running";

    // Without a runtime folder of its own, as when the name Qt would make it at in the
    // temporary folder is taken.
    bool leaveWithoutRuntimeFolder()
    {
        m_environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
        return InstancePlanter().takeRuntimeFolderName(m_runtime.path());
    }

    bool startIn(ChildProcess& child, const ScratchBin& bin,
                 const QString& program = QStringLiteral("Sentamo"))
    {
        child.setEnvironment(m_environment);
        return child.start(bin.filePath(program), {}, bin.path());
    }

    static bool logFoldersExist(const ScratchBin& bin)
    {
        return QDir(bin.filePath(QStringLiteral("Log/Auto"))).exists();
    }

    static QByteArray tamoLog(const ScratchBin& bin)
    {
        QByteArray text;
        QDir folder(bin.filePath(QStringLiteral("Log/Tamo")));
        for (const QString& name : folder.entryList(QDir::Files)) {
            QFile file(folder.filePath(name));
            if (file.open(QIODevice::ReadOnly))
                text += file.readAll();
        }
        return text;
    }

    // A start beside the running copy ends at once with a failure and says why; it makes no
    // log folder.
    void expectRefused(const ScratchBin& bin)
    {
        const bool hadLog = QDir(bin.filePath(QStringLiteral("Log"))).exists();
        ChildProcess second;
        QVERIFY(startIn(second, bin));
        QVERIFY(second.waitForExit());
        QCOMPARE(second.process().exitStatus(), QProcess::NormalExit);
        QVERIFY(second.process().exitCode() != 0);
        QVERIFY2(second.allStandardError().contains(kRefusal), second.allStandardError());
        QCOMPARE(QDir(bin.filePath(QStringLiteral("Log"))).exists(), hadLog);
    }

private slots:
    void init()
    {
        QVERIFY(m_runtime.isValid() && m_home.isValid());
        m_environment = privateProgramEnvironment(m_runtime.path());
        m_environment.insert(QStringLiteral("HOME"), m_home.path());
        m_environment.remove(QStringLiteral("XDG_CACHE_HOME"));
    }

    void instanceName_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("name");
        QTest::newRow("plain") << "/opt/app/Sentamo"
                               << "Sentamo";
        QTest::newRow("exe") << "/opt/app/Sentamo.exe"
                             << "Sentamo";
        QTest::newRow("upper-case EXE") << "/opt/app/Sentamo.EXE"
                                        << "Sentamo.EXE";
        QTest::newRow("last exe") << "/opt/a.exe/Sentamo.exe.exe"
                                  << "Sentamo.exe";
        QTest::newRow("no folder") << "Sentamo"
                                   << "Sentamo";
    }

    void instanceName()
    {
        QFETCH(QString, path);
        QFETCH(QString, name);
        QCOMPARE(SingleInstanceGuard::instanceName(path), name);
    }

    void secondCopyIsRefused_data()
    {
        QTest::addColumn<bool>("runtimeFolder");
        QTest::newRow("runtime folder") << true;
        QTest::newRow("no runtime folder") << false;
    }

    void secondCopyIsRefused()
    {
        QFETCH(bool, runtimeFolder);
        if (!runtimeFolder)
            QVERIFY(leaveWithoutRuntimeFolder());
        ScratchBin first, second;
        QVERIFY(first.isValid() && second.isValid());
        ChildProcess running;
        QVERIFY(startIn(running, first));
        QVERIFY(waitUntil([&] { return logFoldersExist(first); }));
        // The same program again, and a copy of it in another folder.
        expectRefused(first);
        const QByteArray log = tamoLog(first);
        QVERIFY2(log.contains(QByteArray("[WARNING] [main]")) && log.contains(kRefusal), log);
        expectRefused(second);
        QCOMPARE(running.process().state(), QProcess::Running);
    }

    // Whatever a program of the user's left in the shared temporary folder at the names the
    // guard or Qt's system semaphores once used there.
    void startsBesidePlanted_data() { addPlantedRows(); }
    void startsBesidePlanted() { checkStartBesidePlanted(InstancePlanter::kOwnUser); }

    void startsAgainAfterKill()
    {
        ScratchBin first, second, third;
        QVERIFY(first.isValid() && second.isValid() && third.isValid());
        {
            ChildProcess killed;
            QVERIFY(startIn(killed, first));
            QVERIFY(waitUntil([&] { return logFoldersExist(first); }));
            killed.kill(); // SIGKILL: the shared block and the lock file stay behind
        }
        ChildProcess restarted;
        QVERIFY(startIn(restarted, second));
        QVERIFY(waitUntil([&] { return logFoldersExist(second); }));
        QCOMPARE(restarted.process().state(), QProcess::Running);
        expectRefused(third);
    }

    void differentNamesRunSideBySide()
    {
        ScratchBin first, second;
        QVERIFY(first.isValid() && second.isValid());
        QVERIFY(second.copyProgram(QStringLiteral("Sentamo"), QStringLiteral("Sentamo2")));
        ChildProcess a, b;
        QVERIFY(startIn(a, first));
        QVERIFY(waitUntil([&] { return logFoldersExist(first); }));
        QVERIFY(startIn(b, second, QStringLiteral("Sentamo2")));
        QVERIFY(waitUntil([&] { return logFoldersExist(second); }));
        QCOMPARE(a.process().state(), QProcess::Running);
        QCOMPARE(b.process().state(), QProcess::Running);
    }
};

QTEST_GUILESS_MAIN(TestSentamoInstance)
#include "tst_sentamo_instance.moc"
