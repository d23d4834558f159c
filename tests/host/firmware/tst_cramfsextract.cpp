/*
 * Tests ExtractCramfsImage against images made from a sample tree by the makeCramfs fixture, or by
 * mkfs.cramfs where one is installed. Sound images must extract to a tree equal to the source.
 * Each kind of bad, damaged or oversized input must return its own negative code and leave no
 * target folder, or no new content in it. The helpers read and write little-endian 32-bit words,
 * so tests can damage single fields of the superblock and of the root inode at byte 64.
 * initTestCase builds the shared sample image once, and init clears "out" and "escape" before each
 * test.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include "FirmwareFixtures.h"
#include "host/firmware/CramfsExtractor.h"

using namespace FirmwareFixtures;
using Damage = std::function<QByteArray(const QByteArray&)>;
// Registers Damage as a metatype so QTest::addColumn and QFETCH can carry it in data rows.
Q_DECLARE_METATYPE(Damage)

namespace {

// Page size the sample sizes are built around; a file of kPage - 1, kPage or kPage + 1 bytes ends
// just before, at or just after a block boundary.
const int kPage = 4096;

// A tree with what cramfs makes hard: page-boundary sizes, zero pages (holes), shared data,
// deep folders, the longest names and an empty folder.
void makeSampleTree(const QString& root)
{
    for (int size : {0, 1, kPage - 1, kPage, kPage + 1, 2 * kPage - 1, 2 * kPage, 2 * kPage + 1})
        QVERIFY(writeFile(root + QStringLiteral("/size_%1").arg(size), sampleBytes(size, size)));
    QVERIFY(writeFile(root + "/zeros", QByteArray(3 * kPage, '\0')));
    // A data page, then a whole page of zeros, then a short tail: a hole in the middle of a file.
    QVERIFY(writeFile(root + "/mixed",
                      sampleBytes(kPage, 1) + QByteArray(kPage, '\0') + sampleBytes(100, 2)));
    // twin_a and twin_b have the same content, so the image can share one copy of their data.
    QVERIFY(writeFile(root + "/twin_a", sampleBytes(5000, 7)));
    QVERIFY(writeFile(root + "/twin_b", sampleBytes(5000, 7)));
    QString deep = root + "/deep";
    for (int level = 1; level <= 40; ++level)
        deep += QStringLiteral("/level%1").arg(level);
    QVERIFY(writeFile(deep + "/leaf.txt", "bottom\n"));
    // 252 is the longest name the inode format holds: a 6-bit length in 4-byte units, 63 * 4 =
    // 252.
    const QString longName(252, QLatin1Char('n'));
    QVERIFY(writeFile(root + "/names/" + longName, "long name\n"));
    QVERIFY(writeFile(root + "/names/" + QString(200, QLatin1Char('d')) + "/inner", "x"));
    QVERIFY(QDir().mkpath(root + "/empty_folder"));
    QVERIFY(writeFile(root + "/sub/readonly.txt", "read only\n"));
    // Left read-only here; extractedFilesAreWritableByTheirOwner expects it to come out as 0644.
    QVERIFY(QFile::setPermissions(root + "/sub/readonly.txt",
                                  QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
}

// Takes the image by value and stores `value` little-endian; for example, 0x803 at offset 8
// becomes the bytes 03 08 00 00.
QByteArray patched(QByteArray image, int offset, quint32 value)
{
    for (int i = 0; i < 4; ++i)
        image[offset + i] = char(value >> (8 * i));
    return image;
}

// Reads four bytes from the highest down, building a little-endian word, the inverse of patched.
quint32 wordAt(const QByteArray& image, int offset)
{
    quint32 value = 0;
    for (int i = 3; i >= 0; --i)
        value = value << 8 | quint8(image[offset + i]);
    return value;
}

// Byte offset of the inode of the root folder's entry number `index`.
int rootEntryInodeAt(const QByteArray& image, int index)
{
    // The root inode's third word holds the name length in its low 6 bits and the data offset in
    // 4-byte units above them. An entry takes 12 bytes of inode plus its name; for example, a
    // length field of 3 makes the next entry start 24 bytes later.
    int inodeAt = int(wordAt(image, 64 + 8) >> 6) * 4;
    for (int i = 0; i < index; ++i)
        inodeAt += 12 + int(wordAt(image, inodeAt + 8) & 0x3F) * 4;
    return inodeAt;
}

int dataOffsetOf(const QByteArray& image, int inodeAt)
{
    // For a regular file this is where its table of block pointers begins; spoilPage reads it.
    return int(wordAt(image, inodeAt + 8) >> 6) * 4;
}

} // namespace

class TestCramfsExtract : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString m_source;
    QString m_image;

    QString path(const QString& relative) const { return m_dir.filePath(relative); }

    int extract(const QString& image, const QString& target, CUnpackBudget& budget)
    {
        return ExtractCramfsImage(QFile::encodeName(image).constData(),
                                  QFile::encodeName(target).constData(), budget);
    }

    int extract(const QString& image, const QString& target)
    {
        CUnpackBudget budget;
        // A default budget, for tests that don't test the limits.
        return extract(image, target, budget);
    }

    // Every file and folder below `root`, as relative paths.
    static QStringList treeOf(const QString& root)
    {
        QStringList entries;
        // Hidden entries are included and the list is sorted, so an equality check doesn't depend
        // on iteration order.
        for (QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                             QDirIterator::Subdirectories);
             it.hasNext();)
            entries << QDir(root).relativeFilePath(it.next());
        entries.sort();
        return entries;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_source = path("source");
        makeSampleTree(m_source);
        m_image = path("sample.img");
        // Built once and shared by the tests that don't need special content.
        QVERIFY(makeCramfs(m_source, m_image));
    }

    void init()
    {
        // Tests assert that "out" and "escape" are absent after a failure, so leftovers from the
        // test before must be removed first.
        QDir(path("out")).removeRecursively();
        QDir(path("escape")).removeRecursively();
    }

    void extractsTheSourceTree_data()
    {
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QByteArray>("warning");
        QTest::newRow("plain") << "script" << QStringList{} << QByteArray();
        QTest::newRow("padded") << "script" << QStringList{"--pad"} << QByteArray();
        QTest::newRow("holes") << "script" << QStringList{"--holes"} << QByteArray();
        QTest::newRow("padded, holes")
            << "script" << QStringList{"--pad", "--holes"} << QByteArray();
        QTest::newRow("old format")
            << "script" << QStringList{"--version1"} << QByteArray("warning: old cramfs format\n");
        QTest::newRow("mkfs.cramfs") << "mkfs.cramfs" << QStringList{} << QByteArray();
        QTest::newRow("mkfs.cramfs padded, holes")
            << "mkfs.cramfs" << QStringList{"-p", "-z"} << QByteArray();
    }

    void extractsTheSourceTree()
    {
        QFETCH(QString, tool);
        QFETCH(QStringList, options);
        QFETCH(QByteArray, warning);
        const QString image = path("tree.img");
        if (tool == "script") {
            QVERIFY(makeCramfs(m_source, image, options));
        } else {
            // Debian 12 has no mkfs.cramfs; where one is installed it checks the script too.
            const QString mkfs = QStandardPaths::findExecutable(tool, {"/usr/sbin", "/sbin"});
            if (mkfs.isEmpty())
                QSKIP("no mkfs.cramfs on this machine");
            QByteArray output;
            // The tool's output is collected but not compared; only its success counts.
            QVERIFY(run(mkfs, QStringList(options) << m_source << image, &output));
        }

        // Starts at 1 so that a lambda that never assigns fails the comparison with 0.
        int result = 1;
        const QByteArray output = captureOutput([&] { result = extract(image, path("out")); });
        QCOMPARE(result, 0);
        QCOMPARE(output, warning);
        QCOMPARE(treeDifference(m_source, path("out")), QString());
    }

    void extractedFilesAreWritableByTheirOwner()
    {
        QCOMPARE(extract(m_image, path("out")), 0);
        struct stat status;
        QCOMPARE(stat(QFile::encodeName(path("out/sub/readonly.txt")).constData(), &status), 0);
        // 07777 drops the file-type bits, keeping permission bits only.
        QCOMPARE(status.st_mode & 07777, mode_t(0644));
    }

    // Links and device nodes are skipped; a link whose data comes first must not make a sound
    // image look damaged.
    void linksAndDevicesAreNotCreated()
    {
        const QString source = path("special");
        QVERIFY(writeFile(source + "/file.txt", "content\n"));
        // The leading 0 sorts the link before file.txt in name order.
        QVERIFY(QFile::link("/etc/passwd", source + "/0link"));
        QVERIFY(mkfifo(QFile::encodeName(source + "/pipe").constData(), 0644) == 0);
        const QString image = path("special.img");
        QVERIFY(makeCramfs(source, image, {"--char-device", "tty0"}));

        QCOMPARE(extract(image, path("out")), 0);
        // QDir::System also lists fifos, devices and broken links, so any such node that was
        // created would show up here.
        QCOMPARE(
            QDir(path("out")).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot),
            QStringList{"file.txt"});
        QCOMPARE(readFile(path("out/file.txt")), QByteArray("content\n"));
    }

    void refusesNamesThatLeaveTheTarget_data()
    {
        QTest::addColumn<QString>("storedName");
        QTest::newRow("parent") << "..";
        QTest::newRow("current") << ".";
        QTest::newRow("parent path") << "../escape";
        // An absolute path inside the test folder, so an escape would show up at path("escape").
        QTest::newRow("absolute") << path("escape");
        QTest::newRow("backslash") << "..\\escape";
        QTest::newRow("drive letter") << "C:escape";
        QTest::newRow("slash inside") << "sub/escape";
    }

    void refusesNamesThatLeaveTheTarget()
    {
        QFETCH(QString, storedName);
        const QString source = path("hostile");
        QDir(source).removeRecursively();
        QVERIFY(writeFile(source + "/evil/escape/payload", "payload\n"));
        QVERIFY(writeFile(source + "/good.txt", "good\n"));
        const QString image = path("hostile.img");
        // The fixture stores folder "evil" under `storedName`, with escape/payload still below it.
        QVERIFY(makeCramfs(source, image, {"--rename", "evil=" + storedName}));

        // Only "out" exists; after the refusal it must still be empty, so out/target was never
        // made.
        QVERIFY(QDir().mkpath(path("out")));
        int result = 1;
        const QByteArray output =
            captureOutput([&] { result = extract(image, path("out/target")); });
        QCOMPARE(result, -10);
        QVERIFY(output.contains("refused entry name"));
        QCOMPARE(treeOf(path("out")), QStringList());
        QVERIFY(!QFile::exists(path("escape")));
    }

    void rejectsBrokenImages_data()
    {
        QTest::addColumn<QByteArray>("image");
        QTest::addColumn<int>("expected");
        const QByteArray sample = readFile(m_image);
        // An empty result from a failed build is caught by the size check in rejectsBrokenImages.
        const QByteArray bigEndian = [this] {
            const QString image = path("big.img");
            return makeCramfs(m_source, image, {"--big-endian"}) ? readFile(image) : QByteArray();
        }();
        QByteArray notDirectoryRoot = sample;
        // Byte 65 is the high byte of the root inode's 16-bit little-endian mode, so this changes
        // the type bits alone.
        notDirectoryRoot[64 + 1] = char(0x81); // mode 0x81ed: a regular file

        // Superblock plus root inode take 64 + 12 = 76 bytes, so 75 is one byte short.
        QTest::newRow("shorter than a superblock") << sample.left(75) << -3;
        QTest::newRow("no magic") << QByteArray(8192, 'x') << -5;
        // A magic may sit after 512 bytes of padding; 587 = 512 + 75 is one byte short of a
        // superblock there.
        QTest::newRow("too short for a pad") << QByteArray(587, '\0') << -5;
        QTest::newRow("big-endian") << bigEndian << -5;
        // Offset 8 is the flags word and offset 4 is the size.
        QTest::newRow("unsupported feature") << patched(sample, 8, 0x803) << -5;
        QTest::newRow("size under a page") << patched(sample, 4, 4095) << -5;
        // The word at 44 is set to 0, the row that claims no files.
        QTest::newRow("no files") << patched(sample, 44, 0) << -5;
        QTest::newRow("file shorter than its size") << sample.left(sample.size() - 1) << -5;
        QTest::newRow("root is not a folder") << notDirectoryRoot << -5;
        // Root data offset 100 bytes, that is 25 in 4-byte units, with the name length left at 0.
        QTest::newRow("root elsewhere") << patched(sample, 64 + 8, (100 / 4) << 6) << -5;
    }

    void rejectsBrokenImages()
    {
        QFETCH(QByteArray, image);
        QFETCH(int, expected);
        // Guards against the empty image of a failed big-endian build.
        QVERIFY(image.size() > 0);
        QVERIFY(writeFile(path("broken.img"), image));
        QCOMPARE(extract(path("broken.img"), path("out")), expected);
        QVERIFY(!QFile::exists(path("out")));
    }

    void reportsUnreadableImages()
    {
        // A missing file gives -1; a folder opens but is not a readable image and gives -4.
        QCOMPARE(extract(path("missing.img"), path("out")), -1);
        QVERIFY(QDir().mkpath(path("folder.img")));
        QCOMPARE(extract(path("folder.img"), path("out")), -4);
        QVERIFY(!QFile::exists(path("out")));
    }

    void reportsInconsistentLayouts_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<int>("patchOffset");
        QTest::addColumn<int>("expected");
        // A gap between folder entries and file data.
        QTest::newRow("gap before file data") << QStringList{"--data-gap", "8"} << -1 << -7;
        // The first file's data moved into the superblock.
        QTest::newRow("file data in the superblock") << QStringList{} << 0 << -6;
        // The superblock claims less than the data uses.
        QTest::newRow("data beyond the size") << QStringList{} << 4 << -8;
    }

    void reportsInconsistentLayouts()
    {
        QFETCH(QStringList, options);
        QFETCH(int, patchOffset);
        QFETCH(int, expected);
        const QString source = path("layout");
        QDir(source).removeRecursively();
        QVERIFY(writeFile(source + "/a.bin", sampleBytes(3 * kPage, 3)));
        QVERIFY(writeFile(source + "/b.bin", sampleBytes(2 * kPage, 4)));
        QVERIFY(makeCramfs(source, path("layout.img"), options));
        QByteArray image = readFile(path("layout.img"));
        // patchOffset picks the patch to apply: 0 moves data, 4 shrinks the size, and -1 leaves
        // the image as built.
        if (patchOffset == 0) {
            // a.bin, the root's first entry, now has its data at byte 64.
            const int inodeAt = rootEntryInodeAt(image, 0);
            const quint32 word = wordAt(image, inodeAt + 8);
            // Keeps the low 6 name-length bits and sets the offset to 64 / 4 = 16 units, which is
            // byte 64, inside the superblock.
            image = patched(image, inodeAt + 8, (word & 0x3F) | (64 / 4) << 6);
        } else if (patchOffset == 4) {
            // One page, far less than the 5 pages of data a.bin and b.bin hold.
            image = patched(image, 4, 4096);
        }
        QVERIFY(writeFile(path("layout.img"), image));

        int result = 0;
        captureOutput([&] { result = extract(path("layout.img"), path("out")); });
        QCOMPARE(result, expected);
        QVERIFY(!QFile::exists(path("out")));
    }

    // A damaged or cut image is a failure, and nothing of it is kept; what was in the root
    // folder before stays.
    void damagedImagesAreFailures_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<Damage>("damage");
        const Damage none = [](const QByteArray& image) { return image; };
        // The start of the second block of corrupt.bin, the root's third entry.
        const Damage spoilPage = [](QByteArray image) {
            // Root entries in name order are a, bloated.bin, corrupt.bin, so index 2 is
            // corrupt.bin. The first word of its pointer table is read as where its second block
            // starts.
            const int tableAt = dataOffsetOf(image, rootEntryInodeAt(image, 2));
            const int secondBlock = int(wordAt(image, tableAt));
            // Flipping bits at byte 2 of that block leaves the layout intact, so only inflating
            // the page can fail.
            image[secondBlock + 2] = char(image[secondBlock + 2] ^ 0x55);
            return image;
        };
        const Damage cutInHalf = [](const QByteArray& image) {
            return image.left(image.size() / 2);
        };
        QTest::newRow("page that does not inflate") << QStringList{} << spoilPage;
        QTest::newRow("block longer than two pages")
            << QStringList{"--bloat", "bloated.bin"} << none;
        QTest::newRow("old format cut in half") << QStringList{"--version1"} << cutInHalf;
        QTest::newRow("folder inside itself") << QStringList{"--loop", "a"} << none;
    }

    void damagedImagesAreFailures()
    {
        QFETCH(QStringList, options);
        QFETCH(Damage, damage);
        const QString source = path("damaged");
        QDir(source).removeRecursively();
        QVERIFY(writeFile(source + "/a/inside.txt", "inside\n"));
        QVERIFY(writeFile(source + "/bloated.bin", sampleBytes(2 * kPage, 5)));
        QVERIFY(writeFile(source + "/corrupt.bin", sampleBytes(2 * kPage + 10, 6)));
        QVERIFY(writeFile(source + "/sound.bin", sampleBytes(kPage + 1, 7)));
        QVERIFY(makeCramfs(source, path("damaged.img"), options));
        QVERIFY(writeFile(path("damaged.img"), damage(readFile(path("damaged.img")))));
        // Written before extraction; after the failure it must be the only entry, so prior content
        // survives.
        QVERIFY(writeFile(path("out/kept.txt"), "there before\n"));

        int result = 0;
        captureOutput([&] { result = extract(path("damaged.img"), path("out")); });
        // Each damage row gives -11.
        QCOMPARE(result, -11);
        QCOMPARE(treeOf(path("out")), QStringList{"kept.txt"});
    }

    // Identical zero files share one block table of holes: a small image, a large output.
    void outputIsCapped_data()
    {
        QTest::addColumn<quint64>("bytes");
        QTest::addColumn<quint64>("files");
        // 5 * 64 * 4096 = 1,310,720 bytes is five files' worth, well under the 16 files' 4 MiB,
        // and 1000 files is never reached. The second row lifts bytes to 4 GiB and stops at 5 of
        // 16 files.
        QTest::newRow("bytes") << quint64(5 * 64 * kPage) << quint64(1000);
        QTest::newRow("files") << (quint64(1) << 32) << quint64(5);
    }

    void outputIsCapped()
    {
        QFETCH(quint64, bytes);
        QFETCH(quint64, files);
        const QString source = path("bomb");
        // Sixteen files of 256 KiB zeros, 4 MiB in all; with holes they all fit in at most two
        // pages.
        for (int i = 0; i < 16; ++i)
            QVERIFY(writeFile(source + QStringLiteral("/zeros%1").arg(i, 2, 10, QChar('0')),
                              QByteArray(64 * kPage, '\0')));
        QVERIFY(makeCramfs(source, path("bomb.img"), {"--holes"}));
        QVERIFY(QFileInfo(path("bomb.img")).size() <= 2 * kPage);

        CUnpackBudget budget(bytes, files);
        int result = 0;
        captureOutput([&] { result = extract(path("bomb.img"), path("out"), budget); });
        // Both limits give -9, and the partial output is removed.
        QCOMPARE(result, -9);
        QVERIFY(!QFile::exists(path("out")));
    }

    void timeUpOrStopEndsTheExtraction_data()
    {
        QTest::addColumn<int>("stepMs");
        QTest::addColumn<bool>("stop");
        QTest::newRow("time up") << 0 << false;
        QTest::newRow("asked to stop") << 60000 << true;
    }

    void timeUpOrStopEndsTheExtraction()
    {
        QFETCH(int, stepMs);
        QFETCH(bool, stop);
        const std::atomic<bool> stopping{stop};
        // A step of 0 ms runs out of time at once; in the stop row the step is a minute, so only
        // the set flag can end the extraction.
        CUnpackBudget budget(kMaxUnpackBytes, kMaxUnpackFiles, std::chrono::milliseconds(stepMs));
        budget.watch(&stopping);
        int result = 0;
        captureOutput([&] { result = extract(m_image, path("out"), budget); });
        // Timing out and being asked to stop both give -12.
        QCOMPARE(result, -12);
        QVERIFY(!QFile::exists(path("out")));
    }
};

QTEST_GUILESS_MAIN(TestCramfsExtract)
#include "tst_cramfsextract.moc"
