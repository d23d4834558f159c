#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "DiyFixtures.h"
#include "FirmwareFixtures.h"
#include "ScriptedChooser.h"
#include "tests/support/PageClient.h"
#include "tests/support/SentamoRunner.h"

using namespace DiyFixtures;

namespace {

// Every entry of `folder`, hidden ones too, by name.
QStringList entriesOf(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                  QDir::NoDotAndDotDot);
}

// Makes `count` empty files in `folder`, as fast as the file system takes them.
bool makeEmptyFiles(const QString& folder, int count)
{
    if (!QDir().mkpath(folder))
        return false;
    for (int i = 0; i < count; ++i) {
        const QByteArray name = QFile::encodeName(folder + QStringLiteral("/%1").arg(i));
        const int fd = ::open(name.constData(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        if (fd < 0)
            return false;
        ::close(fd);
    }
    return true;
}

// Makes a tree of `count` empty folders below `folder`, in folders of 250: an unpacked tree
// whose removal takes long.
bool makeEmptyFolders(const QString& folder, int count)
{
    for (int i = 0; i < count; ++i) {
        const QString path = folder + QStringLiteral("/%1/%2").arg(i / 250).arg(i % 250);
        if (i % 250 == 0 && !QDir().mkpath(path))
            return false;
        if (i % 250 != 0 && ::mkdir(QFile::encodeName(path).constData(), 0755) != 0)
            return false;
    }
    return true;
}

// The largest file below `folder` other than those named in `except`, searched through hidden
// folders too.
qint64 largestFileBelow(const QString& folder, const QStringList& except)
{
    qint64 largest = -1;
    QDirIterator it(
        folder, QDir::Files | QDir::Hidden | QDir::System | QDir::AllDirs | QDir::NoDotAndDotDot,
        QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        if (it.fileInfo().isFile() && !except.contains(it.fileName()))
            largest = qMax(largest, it.fileInfo().size());
    }
    return largest;
}

} // namespace

// Sentamo's stops and starts around the firmware customiser's work: a stop ends in seconds
// whatever the size of the work, the next start removes what an earlier run left without
// holding up a page, and a killed pack leaves no package half-written.
class TestDiyLifecycle : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;

    // Removing tens of thousands of entries takes minutes on a loaded machine: rm -rf of 60,000
    // empty folders alone took 2 min 43 s at a load of 20.
    static constexpr int kLeftoversGoneMs = 240000;

    QString path(const QString& relative) const { return m_dir.filePath(relative); }

    // Puts 15,000 files of 4 KiB into `produce`: a pack of them takes seconds.
    static bool fillProduceFolder(const QString& produce)
    {
        for (int i = 0; i < 15000; ++i) {
            if (!writeFile(produce + QStringLiteral("/many/%1.cfg").arg(i),
                           FirmwareFixtures::sampleBytes(4096, i)))
                return false;
        }
        return true;
    }

    // Has `page` pack its produce folder to `package`; returns once the pack has written a good
    // part of it.
    static bool packUnderWay(PageClient& page, ScriptedChooser& chooser, const QString& package)
    {
        page.send(firmwareRequest(4, "\"pack\"", "\"NewVersion\":\"16\""));
        const ScriptedChooser::Call save = chooser.nextCall();
        const QString folder = QFileInfo(package).path();
        const QStringList before = entriesOf(folder);
        return chooser.answer(save.pid, 0, package.toUtf8()) &&
               waitUntil([&] { return largestFileBelow(folder, before) > (1 << 20); });
    }

    // Sends Sentamo SIGTERM; true when it ended normally within 3 s (a stop that waited for
    // the removal of its work took many times that).
    static bool stopsWithinSeconds(SentamoRunner& sentamo)
    {
        QProcess& process = sentamo.process().process();
        QElapsedTimer stopping;
        stopping.start();
        if (::kill(pid_t(process.processId()), SIGTERM) != 0 ||
            !sentamo.process().waitForExit(60000))
            return false;
        qInfo("stopped in %lld ms", stopping.elapsed());
        return stopping.elapsed() < 3000 && process.exitStatus() == QProcess::NormalExit &&
               process.exitCode() == 0;
    }

    static bool kill(SentamoRunner& sentamo)
    {
        return ::kill(pid_t(sentamo.process().process().processId()), SIGKILL) == 0 &&
               sentamo.process().waitForExit();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY(SampleProgram::dvr().build(path("work"), path("General_DVR.zip")));
        // Its configuration splits into 80,000 items, in the order of their names.
        SampleProgram many = SampleProgram::dvr();
        QByteArray keys = "{";
        for (int key = 0; key < 80000; ++key)
            keys +=
                (key ? ",\"k" : "\"k") + QByteArray::number(key).rightJustified(5, '0') + "\":1";
        many.customTree["CustomConfig/Many.custom"] = keys + "}";
        QVERIFY(many.build(path("work"), path("Many_DVR.zip")));
    }

    // A stop meets a configuration split under way, a pack under way and an unpacked tree of
    // 60,000 folders. Sentamo ends within seconds all the same, with no work folder under its
    // own name and no unfinished package; the next start removes the rest.
    void aStopEndsInSecondsWhateverWorkItMeets()
    {
        SentamoRunner sentamo;
        ScriptedChooser chooser;
        QVERIFY(startWithChooser(sentamo, chooser));
        PageClient splitting;
        QVERIFY(splitting.open(54466));
        PageClient packing;
        QVERIFY(packing.open(54466));
        const QString unzip = sentamo.bin().filePath("UnZip");
        const QString produce = sentamo.bin().filePath("Produce");

        splitting.send(firmwareRequest(1, "1"));
        const ScriptedChooser::Call pick = chooser.nextCall();
        QVERIFY(chooser.answer(pick.pid, 0, path("Many_DVR.zip").toUtf8()));
        QCOMPARE(pickProgram(packing, chooser, path("General_DVR.zip")).value("Ret").toInt(), 100);
        QVERIFY(fillProduceFolder(produce + "/General_DVR_2"));
        QVERIFY(makeEmptyFolders(unzip + "/General_DVR_2/tree", 60000));
        QVERIFY(waitUntil([&] { return QFileInfo::exists(produce + "/Many_DVR_1/Many.k01000"); },
                          60000));
        const QString packages = path("stop_packages");
        QVERIFY(QDir().mkpath(packages));
        QVERIFY(packUnderWay(packing, chooser, packages + "/pkg.zip"));

        QVERIFY(stopsWithinSeconds(sentamo));
        for (const QString& work : {"Many_DVR_1", "General_DVR_2"}) {
            QVERIFY(!QFileInfo::exists(unzip + "/" + work));
            QVERIFY(!QFileInfo::exists(produce + "/" + work));
        }
        const QStringList leftBeside = entriesOf(packages);
        QVERIFY2(leftBeside.isEmpty() || leftBeside == QStringList{"pkg.zip"},
                 qPrintable(leftBeside.join(' ')));

        QVERIFY(sentamo.start());
        QVERIFY2(
            waitUntil([&] { return entriesOf(unzip).isEmpty() && entriesOf(produce).isEmpty(); },
                      kLeftoversGoneMs),
            qPrintable(entriesOf(unzip).join(' ') + " / " + entriesOf(produce).join(' ')));
    }

    // A killed run left an unpack of 90,000 files and 10,000 folders. The next start answers
    // pages at once while it removes them, and a new unpack of the same name meets none of
    // them.
    void theNextStartHoldsNoPageWhileLeftoversGo()
    {
        SentamoRunner sentamo;
        ScriptedChooser chooser;
        QVERIFY(startWithChooser(sentamo, chooser));
        {
            PageClient page;
            QVERIFY(page.open(54466));
            QCOMPARE(pickProgram(page, chooser, path("General_DVR.zip")).value("Ret").toInt(), 100);
            QVERIFY(kill(sentamo));
        }
        const QString unzip = sentamo.bin().filePath("UnZip");
        const QString produce = sentamo.bin().filePath("Produce");
        QVERIFY(makeEmptyFiles(unzip + "/General_DVR_1/Program/many", 90000));
        QVERIFY(makeEmptyFolders(unzip + "/General_DVR_1/Program/tree", 10000));

        QVERIFY(sentamo.start());
        QElapsedTimer first;
        first.start();
        PageClient page;
        QVERIFY(page.open(54466));
        QCOMPARE(ask(page, firmwareRequest(6, "1")).value("Ret").toInt(), 300000);
        QVERIFY2(first.elapsed() < 1000, qPrintable(QString::number(first.elapsed())));
        QElapsedTimer other;
        other.start();
        PageClient otherPage;
        QVERIFY(otherPage.open(54466));
        QCOMPARE(ask(otherPage, firmwareRequest(6, "2")).value("Ret").toInt(), 300000);
        QVERIFY2(other.elapsed() < 1000, qPrintable(QString::number(other.elapsed())));

        QCOMPARE(pickProgram(page, chooser, path("General_DVR.zip")).value("Ret").toInt(), 100);
        QVERIFY2(waitUntil(
                     [&] {
                         return entriesOf(unzip) == QStringList{"General_DVR_1"} &&
                                entriesOf(produce) == QStringList{"General_DVR_1"};
                     },
                     kLeftoversGoneMs),
                 qPrintable(entriesOf(unzip).join(' ') + " / " + entriesOf(produce).join(' ')));
        QVERIFY(!QFileInfo::exists(unzip + "/General_DVR_1/Program/many"));
        QVERIFY(QFileInfo::exists(unzip + "/General_DVR_1/Program/InstallDesc"));
        QVERIFY(QFileInfo::exists(produce + "/General_DVR_1/General.Location"));
    }

    // Sentamo killed while it packs over the user's earlier package: that package stays whole,
    // and once Sentamo has started again nothing stands beside it but the user's own files,
    // also one named like an unfinished copy.
    void aKilledPackLeavesNoHalfWrittenPackage()
    {
        const QString packages = path("kill_packages");
        const QString package = packages + "/pkg.zip";
        QVERIFY(writeFile(package, "the earlier package"));
        QVERIFY(writeFile(package + ".AbC123", "the user's own"));
        SentamoRunner sentamo;
        ScriptedChooser chooser;
        QVERIFY(startWithChooser(sentamo, chooser));
        PageClient page;
        QVERIFY(page.open(54466));
        QCOMPARE(pickProgram(page, chooser, path("General_DVR.zip")).value("Ret").toInt(), 100);
        QVERIFY(fillProduceFolder(sentamo.bin().filePath("Produce/General_DVR_1")));
        QVERIFY(packUnderWay(page, chooser, package));
        QVERIFY(kill(sentamo));
        QCOMPARE(readFile(package), QByteArray("the earlier package"));

        QVERIFY(sentamo.start());
        const QString unzip = sentamo.bin().filePath("UnZip");
        const QStringList kept = {"pkg.zip", "pkg.zip.AbC123"};
        QVERIFY2(
            waitUntil([&] { return entriesOf(packages) == kept && entriesOf(unzip).isEmpty(); }),
            qPrintable(entriesOf(packages).join(' ')));
        QCOMPARE(readFile(package), QByteArray("the earlier package"));
        QCOMPARE(readFile(package + ".AbC123"), QByteArray("the user's own"));
    }
};

QTEST_GUILESS_MAIN(TestDiyLifecycle)
#include "tst_diy_lifecycle.moc"
