#include <atomic>

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include "DiyFixtures.h"
#include "FirmwareFixtures.h"
#include "host/firmware/CDiyFirmware.h"
#include "host/firmware/PackageDraft.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestPaths.h"

using namespace DiyFixtures;

namespace {

mode_t modeOf(const QString& path)
{
    struct stat status;
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_mode & 07777
                                                                     : mode_t(-1);
}

} // namespace

// Packing a produced tree into a zip file, and clearing folders.
class TestDiyPackage : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;

    QString path(const QString& relative) const { return m_dir.filePath(relative); }

private slots:
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    void packsEveryVisibleFileByItsRelativePath()
    {
        const FileTree files = {{"ProgramInfo", "{}"},
                                {"ExtDevIDConfig", "{\"a\": 1}"},
                                {"logo/ostrel.jpg", QByteArray(300000, '\x7f')}};
        const QString produce = path("pack/Produce/p_1");
        QVERIFY(writeTree(produce, files));
        QVERIFY(writeFile(produce + "/.hidden", "x"));
        QVERIFY(QDir().mkpath(produce + "/empty"));
        QVERIFY(CDiyFirmware::zipDirectory(produce, path("pack/out.zip")));
        QCOMPARE(readZip(path("pack/out.zip")), files);

        // Saved inside the folder it packs, the package does not pack itself.
        QVERIFY(CDiyFirmware::zipDirectory(produce, produce + "/inside.zip"));
        QCOMPARE(readZip(produce + "/inside.zip"), files);
    }

    // A package is written beside its place and noted until it is there: once packed, or once
    // packing failed, nothing but the package stands there and no note stays. A package that
    // replaces an earlier one keeps that one's permissions; a new one gets the usual ones.
    void packingLeavesNoDraftAndNoNote()
    {
        const QString notes = path("notes/UnZip");
        CPackageDraft::setNoteFolder(notes);
        const auto noteFolder = qScopeGuard([] { CPackageDraft::setNoteFolder(QString()); });
        QVERIFY(writeTree(path("noted/tree"), {{"a", "1"}, {"sub/b", "2"}}));
        const QString earlier = path("noted/out/earlier.zip");
        QVERIFY(writeFile(earlier, "earlier"));
        QVERIFY(QFile::setPermissions(earlier, QFile::ReadOwner | QFile::WriteOwner));
        QVERIFY(CDiyFirmware::zipDirectory(path("noted/tree"), earlier));
        QVERIFY(CDiyFirmware::zipDirectory(path("noted/tree"), path("noted/out/new.zip")));
        QVERIFY(CDiyFirmware::zipDirectory(path("noted/empty"), path("noted/out/empty.zip")));
        QVERIFY(!CDiyFirmware::zipDirectory(path("noted/tree"), path("noted/missing/out.zip")));
        QCOMPARE(QDir(path("noted/out"))
                     .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList({"earlier.zip", "empty.zip", "new.zip"}));
        QCOMPARE(QDir(notes).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList());
        QCOMPARE(readZip(earlier).keys(), QStringList({"a", "sub/b"}));
        const mode_t mask = ::umask(0);
        ::umask(mask);
        QCOMPARE(modeOf(earlier), mode_t(0600));
        QCOMPARE(modeOf(path("noted/out/new.zip")), mode_t(0666 & ~mask));
    }

    // A package takes the permissions of a file of the user's that it replaces, but no set-id
    // bits; what a link at the target leads to and another account's file lend it none: the
    // package where the user saves it is no program, and writable by nobody else.
    void aPackageTakesNoPermissionsFromOthers_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("earlierMode");
        QTest::addColumn<bool>("keepsMode");
        QTest::newRow("the user's file with set-id bits") << "own" << 06750 << true;
        QTest::newRow("a link to a set-id file") << "link" << 04777 << false;
        if (geteuid() == 0)
            QTest::newRow("another account's file") << "foreign" << 0666 << false;
    }

    void aPackageTakesNoPermissionsFromOthers()
    {
        QFETCH(QString, kind);
        QFETCH(int, earlierMode);
        QFETCH(bool, keepsMode);
        const QString folder = path("modes/" + kind);
        QVERIFY(writeTree(folder + "/tree", {{"a", "1"}}));
        const QString target = folder + "/out.zip";
        const QString linked = folder + "/linked";
        QVERIFY(writeFile(kind == "link" ? linked : target, "earlier"));
        if (kind == "link")
            QVERIFY(QFile::link(linked, target));
        const QByteArray earlier = QFile::encodeName(kind == "link" ? linked : target);
        if (kind == "foreign")
            QCOMPARE(::chown(earlier.constData(), 65534, 65534), 0);
        QCOMPARE(::chmod(earlier.constData(), mode_t(earlierMode)), 0);

        QVERIFY(CDiyFirmware::zipDirectory(folder + "/tree", target));
        QVERIFY(!QFileInfo(target).isSymLink());
        QCOMPARE(readZip(target).keys(), QStringList({"a"}));
        const mode_t mask = ::umask(0);
        ::umask(mask);
        QCOMPARE(modeOf(target), keepsMode ? mode_t(earlierMode & 0777) : mode_t(0666 & ~mask));
        if (kind == "link") {
            QCOMPARE(readFile(linked), QByteArray("earlier"));
            QCOMPARE(modeOf(linked), mode_t(earlierMode));
        }
    }

    // Another account that writes the folder where the package goes moves the draft's folder
    // away as soon as it is made, and puts its own in its place: a folder with a link where
    // the package would be, or a link to a folder of the user's. The package is written in the
    // draft all the same and reaches its place; nothing the links lead to changes, and what was
    // put there stays as it is.
    void aDraftMovedAwayOnTheWay_data()
    {
        QTest::addColumn<bool>("plantsFolder");
        QTest::newRow("a folder with a link in it") << true;
        QTest::newRow("a link to another folder") << false;
    }

    void aDraftMovedAwayOnTheWay()
    {
        QFETCH(bool, plantsFolder);
        const QString folder = path(QStringLiteral("moved_%1").arg(plantsFolder));
        const QString target = folder + "/out.zip";
        const QString victim = folder + "/elsewhere/package.zip";
        QVERIFY(writeFile(target, "earlier"));
        QVERIFY(QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner |
                                                  QFile::ReadGroup | QFile::ReadOther));
        QVERIFY(writeFile(victim, "victim"));
        QVERIFY(QFile::setPermissions(victim, QFile::ReadOwner | QFile::WriteOwner));
        QString planted;
        {
            CPackageDraft draft(target);
            QVERIFY(draft.isValid());
            planted = folder + "/" +
                      QDir(folder).entryList({".packing-*"}, QDir::Dirs | QDir::Hidden).value(0);
            QVERIFY(QDir().rename(planted, folder + "/moved-draft"));
            if (plantsFolder) {
                QVERIFY(QDir().mkpath(planted));
                QVERIFY(QFile::link(victim, planted + "/package.zip"));
            } else {
                QVERIFY(QFile::link(folder + "/elsewhere", planted));
            }

            QVERIFY(writeFile(draft.file(), "package"));
            QVERIFY(draft.commit());
        }
        QVERIFY(!QFileInfo(target).isSymLink());
        QCOMPARE(readFile(target), QByteArray("package"));
        QCOMPARE(modeOf(target), mode_t(0644));
        QCOMPARE(readFile(victim), QByteArray("victim"));
        QCOMPARE(modeOf(victim), mode_t(0600));
        QVERIFY(QFileInfo(planted).isSymLink() != plantsFolder);
        if (plantsFolder)
            QCOMPARE(
                QDir(planted).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot),
                QStringList({"package.zip"}));
    }

    void aPackageThatCannotBeWrittenIsAFailure()
    {
        QVERIFY(writeTree(path("fail/tree"), {{"a", "b"}}));
        QVERIFY(!CDiyFirmware::zipDirectory(path("fail/tree"), path("fail/missing/out.zip")));
        QVERIFY(!QFileInfo::exists(path("fail/missing")));
    }

    // Where the user chose to save stands a pipe nobody reads: it is left alone at once. A
    // pack asked to stop on the way leaves no package.
    void packagesOnlyReplaceFilesAndStop()
    {
        QVERIFY(writeTree(path("special/tree"), {{"a", "1"}, {"sub/b", "2"}}));
        const QByteArray pipe = QFile::encodeName(path("special/out.zip"));
        QCOMPARE(::mkfifo(pipe.constData(), 0600), 0);
        QVERIFY(!CDiyFirmware::zipDirectory(path("special/tree"), path("special/out.zip")));
        QVERIFY(QFileInfo(path("special/out.zip")).exists());
        QVERIFY(!QFileInfo(path("special/out.zip")).isFile());

        const std::atomic<bool> stop{true};
        QVERIFY(
            !CDiyFirmware::zipDirectory(path("special/tree"), path("special/stopped.zip"), &stop));
        QCOMPARE(QDir(path("special")).entryList(QDir::Files | QDir::System | QDir::Hidden),
                 QStringList{"out.zip"});
    }

    // A produce folder of more than 65,535 files makes a package with a zip64 end record,
    // which holds all of them. They are empty: files that hold data take a disk that discards
    // what is freed a moment each to remove, minutes for all of them.
    void aPackageOfManyFiles()
    {
        FileTree files;
        for (int i = 0; i < 66000; ++i)
            files.insert(QStringLiteral("many/%1").arg(i), QByteArray());
        QVERIFY(writeTree(path("many/tree"), files));
        QVERIFY(CDiyFirmware::zipDirectory(path("many/tree"), path("many/out.zip")));
        QByteArray listing;
        QVERIFY(FirmwareFixtures::run(
            TestPaths::python(),
            {"-c", "import sys, zipfile; print(len(zipfile.ZipFile(sys.argv[1]).namelist()))",
             path("many/out.zip")},
            &listing));
        QCOMPARE(listing.trimmed(), QByteArray("66000"));
    }

    // A file that cannot be read would be missing from the package: no package is left.
    void aFileThatCannotBeReadIsAFailure()
    {
        if (geteuid() == 0)
            QSKIP("root reads every file; the suite's unprivileged run checks this");
        QVERIFY(writeTree(path("unreadable/tree"), {{"a", "1"}, {"sub/b", "2"}}));
        QVERIFY(QFile::setPermissions(path("unreadable/tree/sub/b"), QFile::WriteOwner));
        QVERIFY(!CDiyFirmware::zipDirectory(path("unreadable/tree"), path("unreadable/out.zip")));
        QVERIFY(!QFileInfo::exists(path("unreadable/out.zip")));
    }

    void clearing()
    {
        const QString folder = path("clear/tree");
        QVERIFY(writeTree(folder, {{"a", "1"}, {"sub/b", "2"}, {".hidden", "3"}}));
        QVERIFY(QFile::setPermissions(folder + "/a", QFile::ReadOwner));
        QVERIFY(writeFile(path("clear/outside"), "kept"));
        QVERIFY(QFile::setPermissions(path("clear/outside"), QFile::ReadOwner));
        QVERIFY(QFile::link(path("clear/outside"), folder + "/link"));

        QCOMPARE(CDiyFirmware::clearDirectory(folder, false), 100);
        QVERIFY(QFileInfo(folder).isDir());
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                        QDir::NoDotAndDotDot),
                 QStringList());
        QCOMPARE(readFile(path("clear/outside")), QByteArray("kept"));
        QCOMPARE(QFile::permissions(path("clear/outside")) & QFile::WriteOwner, 0);

        QVERIFY(writeTree(folder, {{"sub/c", "x"}}));
        QCOMPARE(CDiyFirmware::clearDirectory(folder, true), 100);
        QVERIFY(!QFileInfo::exists(folder));
        QCOMPARE(CDiyFirmware::clearDirectory(folder, true), 300022);
    }
};

QTEST_GUILESS_MAIN(TestDiyPackage)
#include "tst_diypackage.moc"
