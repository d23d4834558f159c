/*
 * Checks that each writer of the firmware customiser fails without leaving traces on a full disk.
 * main first enters a mount namespace of the test's own, then each data row mounts a fresh 1 MiB
 * file system, puts an old logo in the produce folder, fills the disk and runs one write. Each
 * write is a function of the target folder that returns whether the write reported its expected
 * failure. Afterwards the disk must hold only the produce folder, the old logo with its old bytes,
 * and the filler.
 */
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include "DiyFixtures.h"
#include "FirmwareFixtures.h"
#include "host/core/CLogWriter.h"
#include "host/firmware/CDiyFirmware.h"
#include "host/firmware/CramfsExtractor.h"
#include "host/firmware/PartitionImage.h"
#include "host/firmware/UnzipToFolder.h"
#include "tests/host/autotest/SmallDisk.h"

using namespace DiyFixtures;
using Write = std::function<bool(const QString& folder)>;
// Lets a std::function be a QTest data column.
Q_DECLARE_METATYPE(Write)

namespace {

// Every file and folder below `folder` but the disk's filler.
QStringList entriesBelow(const QString& folder)
{
    QStringList entries = FirmwareFixtures::treeOf(folder);
    entries.removeAll(QStringLiteral("filler"));
    return entries;
}

} // namespace

// What the firmware customiser writes when the disk is full: each write that does not reach
// the disk whole is a failure and leaves no file, and a file it would replace stays as it was.
// The disk is a small file system of this test's own, filled up.
class TestDiyFullDisk : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;

    QString path(const QString& relative) const { return m_dir.filePath(relative); }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        CLogWriter::getInstance()->setLogRoot(path("Log"), LOG_PURGE_NONE);
        // Each source holds two files of 256 KiB, so none of them can be written whole on the
        // filled disk.
        const QByteArray content = FirmwareFixtures::sampleBytes(256 * 1024, 7);
        QVERIFY(writeZip(path("program.zip"), {{"a.bin", content}, {"sub/b.bin", content}}));
        QVERIFY(writeTree(path("tree"), {{"a.bin", content}, {"sub/b.bin", content}}));
        QVERIFY(FirmwareFixtures::makeCramfs(path("tree"), path("image.cramfs")));
        QVERIFY(writeFile(path("image.part"), QByteArray(64, 'h') + content));
        QVERIFY(writeFile(path("logo.jpg"), makePicture(64, 48, "jpg")));
    }

    // Each write goes to a full disk, where an earlier "old" file of the produce folder stands.
    void writesThatDoNotReachTheDiskLeaveNothing_data()
    {
        QTest::addColumn<Write>("write");
        const QString app = path("app");
        // Each lambda returns true only when its writer reports the failure code expected of it;
        // any other result fails the test.
        QTest::newRow("unzipped program") << Write([this](const QString& folder) {
            return UnzipToFolder(QFile::encodeName(path("program.zip")).constData(),
                                 QFile::encodeName(folder).constData()) == kUnzipEntryFailed;
        });
        QTest::newRow("image without its header") << Write([this](const QString& folder) {
            return makeunimage(QFile::encodeName(path("image.part")).constData(),
                               QFile::encodeName(folder + "/image").constData()) == -5;
        });
        QTest::newRow("cramfs tree") << Write([this](const QString& folder) {
            return ExtractCramfsImage(QFile::encodeName(path("image.cramfs")).constData(),
                                      QFile::encodeName(folder + "/root").constData()) < 0;
        });
        QTest::newRow("configuration item") << Write([](const QString& folder) {
            const QString item = "{\"Name\": \"I\", \"I\": \"" + QString(8192, 'v') + "\"}";
            return CDiyFirmware::writeCustomConfig(folder, "I", item) == 300013;
        });
        QTest::newRow("package") << Write([this](const QString& folder) {
            return !CDiyFirmware::zipDirectory(path("tree"), folder + "/package.zip");
        });
        // app is captured by copy because the lambda runs after this data function has returned.
        QTest::newRow("logo") << Write([this, app](const QString& folder) {
            CDiyFirmware firmware(app);
            auto info = std::make_unique<DIY_FIRMWARE_INFO>();
            info->szProducePath = folder;
            firmware.addSessionInfo(1, std::move(info));
            const int rc = firmware.dealWithLogo(path("logo.jpg"), 0, 1);
            firmware.removeSessionInfo(1); // its end would remove the folder
            return rc == 300029;
        });
    }

    void writesThatDoNotReachTheDiskLeaveNothing()
    {
        QFETCH(Write, write);
        SmallDisk disk;
        QVERIFY(
            disk.mount(path(QStringLiteral("disk_%1").arg(QTest::currentDataTag())), 1024 * 1024));
        const QString folder = disk.folder() + "/produce";
        QVERIFY(QDir().mkpath(folder + "/logo"));
        QVERIFY(writeFile(folder + "/logo/ostrel.jpg", "old logo"));
        // Filled only after the old logo is in place, so that file is already on disk when the
        // write runs.
        QVERIFY(disk.fill());
        QVERIFY(write(folder));
        // Only the earlier entries remain: the failed write leaves no partial file, temporary file
        // or new folder.
        QCOMPARE(entriesBelow(disk.folder()),
                 QStringList({"produce", "produce/logo", "produce/logo/ostrel.jpg"}));
        QCOMPARE(readFile(folder + "/logo/ostrel.jpg"), QByteArray("old logo"));
    }
};

int main(int argc, char** argv)
{
    // Has to happen before QCoreApplication and the tests run, hence a main of its own instead of
    // QTEST_GUILESS_MAIN; without a private mount namespace the small disks cannot be mounted.
    if (!enterPrivateMounts()) {
        qCritical("no mount namespace of its own could be made for a small file system");
        return 1;
    }
    QCoreApplication app(argc, argv);
    TestDiyFullDisk test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_diyfulldisk.moc"
