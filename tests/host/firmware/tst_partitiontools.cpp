/*
 * Tests three firmware helpers: makeunimage, which copies a partition file without its 64-byte
 * header; GetFileFSType, which looks for a squashfs or cramfs image in a file or in a zip entry;
 * and UnzipToFolder, which unpacks an archive under a target folder within a CUnpackBudget.
 * initTestCase builds the shared fixtures in one temporary folder that later tests read, so it
 * must run first. Zip archives are made by Python scripts. The unzip helper clears out/ and
 * recreates out/target before each run and captures what the unpacker prints, so each test sees
 * only its own files and output.
 */
#include <cstring>

#include <sys/stat.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include "FirmwareFixtures.h"
#include "host/firmware/PartitionImage.h"
#include "host/firmware/UnzipToFolder.h"
#include "tests/support/TestPaths.h"

using namespace FirmwareFixtures;

namespace {

// Turns a path into the byte encoding the C-style functions take; the returned QByteArray must
// outlive any constData() pointer taken from it, which holds only within one full expression.
QByteArray local8(const QString& path)
{
    return QFile::encodeName(path);
}

} // namespace

class TestPartitionTools : public QObject
{
    Q_OBJECT

private:
    // Holds every fixture and output of the run and is removed with the test object.
    QTemporaryDir m_dir;

    QString path(const QString& relative) const { return m_dir.filePath(relative); }

    // Entry specs as the tests use them: "name=text" stores that text, a plain name stores
    // "content of <name>", and a trailing "/" makes a folder entry, as the reads in
    // unzipsEveryLevelOfFolders show.
    bool makeZip(const QString& archive, const QStringList& entries)
    {
        return run(TestPaths::python(),
                   QStringList{TestPaths::fixture("firmware/make_zip.py"), archive} << entries);
    }

    // Unzips into out/target (made empty first) and returns what the unpacker printed.
    QByteArray unzip(const QString& archive, int& result, CUnpackBudget& budget)
    {
        // The whole of out/ is removed, not just the target, so tests that list out/ can prove
        // nothing was written beside the target.
        QDir(path("out")).removeRecursively();
        QDir().mkpath(path("out/target"));
        return captureOutput([&] {
            result = UnzipToFolder(local8(archive).constData(),
                                   local8(path("out/target")).constData(), budget);
        });
    }

    // Same as above with a default-built budget.
    QByteArray unzip(const QString& archive, int& result)
    {
        CUnpackBudget budget;
        return unzip(archive, result, budget);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // A header of the device's own, then a squashfs image and a cramfs image.
        QVERIFY(writeFile(path("tree/etc/config.txt"), "setting=1\n"));
        // -noappend makes mksquashfs overwrite any earlier image instead of adding to it.
        QVERIFY(run("mksquashfs", {path("tree"), path("root.squashfs"), "-noappend", "-quiet"}));
        QVERIFY(makeCramfs(path("tree"), path("root.cramfs")));
        // 64 bytes, the header length that makeunimage strips; filesystem magic therefore sits at
        // offset 64 in the .part files.
        const QByteArray header(64, '\x5a');
        QVERIFY(writeFile(path("squashfs.part"), header + readFile(path("root.squashfs"))));
        QVERIFY(writeFile(path("cramfs.part"), header + readFile(path("root.cramfs"))));
        // Carries the squashfs magic at offset 0 and the cramfs signature at offset 16 so the
        // probe's order between the two can be checked.
        QByteArray both(4096, '\0');
        std::memcpy(both.data(), "hsqs", 4);
        std::memcpy(both.data() + 16, "Compressed ROMFS", 16);
        QVERIFY(writeFile(path("both.img"), both));
        QVERIFY(writeFile(path("text.txt"), "neither squashfs nor cramfs\n"));
    }

    // 64 leaves an empty output, 65 a single byte, and the last row runs past 3 MiB with an odd
    // tail.
    void makeunimageDropsTheHeader_data()
    {
        QTest::addColumn<int>("size");
        QTest::newRow("header only") << 64;
        QTest::newRow("one byte more") << 65;
        QTest::newRow("past a copy chunk") << 64 + 3 * 1024 * 1024 + 5;
    }

    void makeunimageDropsTheHeader()
    {
        QFETCH(int, size);
        const QByteArray image = sampleBytes(size, size);
        QVERIFY(writeFile(path("in.part"), image));
        // Filling the output first checks that it is truncated: any old bytes left after the copy
        // would make the comparison fail.
        QVERIFY(writeFile(path("out.img"), "old content that must go"));
        QCOMPARE(
            makeunimage(local8(path("in.part")).constData(), local8(path("out.img")).constData()),
            0);
        QCOMPARE(readFile(path("out.img")), image.mid(64));
    }

    // Return codes seen here: -1 when the input cannot be opened, -3 when the output cannot be
    // created, -4 when the input (63 bytes) is shorter than the header.
    void makeunimageReportsFailures()
    {
        const QByteArray out = local8(path("out.img"));
        QCOMPARE(makeunimage(local8(path("missing.part")).constData(), out.constData()), -1);
        QVERIFY(writeFile(path("in.part"), sampleBytes(100, 1)));
        QCOMPARE(makeunimage(local8(path("in.part")).constData(),
                             local8(path("no/such/folder/out.img")).constData()),
                 -3);
        QVERIFY(writeFile(path("short.part"), sampleBytes(63, 1)));
        QCOMPARE(makeunimage(local8(path("short.part")).constData(), out.constData()), -4);
    }

    void tellsFileSystemsApart_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<int>("matchKind");
        QTest::addColumn<int>("expected");
        // The four raw bytes of 64 in host byte order; in mode 1 the key gives the offset, so the
        // probe starts just past the header.
        const qint32 headerSize = 64;
        const QByteArray offset64(reinterpret_cast<const char*>(&headerSize), sizeof headerSize);

        // Mode 3 probes at the file start, 2 after the header, 1 at an offset given by the key,
        // and 0 looks up a zip entry named by the key (matchKind 0 exact, 1 part of the name).
        // Expected: 2 squashfs, 1 cramfs, 0 neither or unreadable, -1 not a zip.
        QTest::newRow("start: squashfs") << 3 << "root.squashfs" << QByteArray() << 0 << 2;
        QTest::newRow("start: cramfs") << 3 << "root.cramfs" << QByteArray() << 0 << 1;
        QTest::newRow("start: both, cramfs wins") << 3 << "both.img" << QByteArray() << 0 << 1;
        QTest::newRow("start: neither") << 3 << "text.txt" << QByteArray() << 0 << 0;
        QTest::newRow("start: header still on") << 3 << "squashfs.part" << QByteArray() << 0 << 0;
        QTest::newRow("start: missing file") << 3 << "missing.img" << QByteArray() << 0 << 0;
        QTest::newRow("after header: squashfs") << 2 << "squashfs.part" << QByteArray() << 0 << 2;
        QTest::newRow("after header: cramfs") << 2 << "cramfs.part" << QByteArray() << 0 << 1;
        QTest::newRow("key offset: cramfs") << 1 << "cramfs.part" << offset64 << 0 << 1;
        QTest::newRow("key offset: no key") << 1 << "cramfs.part" << QByteArray() << 0 << 0;
        QTest::newRow("zip: exact name") << 0 << "parts.zip" << QByteArray("cramfs.part") << 0 << 1;
        QTest::newRow("zip: name part") << 0 << "parts.zip" << QByteArray("squash") << 1 << 2;
        // ".part" matches both image entries, and squashfs.part comes before cramfs.part in the
        // archive, so 2 is expected.
        QTest::newRow("zip: first match wins") << 0 << "parts.zip" << QByteArray(".part") << 1 << 2;
        QTest::newRow("zip: exact name only") << 0 << "parts.zip" << QByteArray("squash") << 0 << 0;
        QTest::newRow("zip: no key") << 0 << "parts.zip" << QByteArray() << 0 << 0;
        QTest::newRow("zip: not a zip") << 0 << "text.txt" << QByteArray("x") << 0 << -1;
        QTest::newRow("unknown mode") << 7 << "root.cramfs" << QByteArray() << 0 << 0;
    }

    void tellsFileSystemsApart()
    {
        QFETCH(int, mode);
        QFETCH(QString, file);
        QFETCH(QByteArray, key);
        QFETCH(int, matchKind);
        QFETCH(int, expected);
        // parts.zip is built by the first row that needs it and stays in the temporary folder for
        // the later rows.
        if (file == "parts.zip" && !QFile::exists(path(file))) {
            // Entries store the images with their headers; the text file comes first.
            QVERIFY(
                run(TestPaths::python(),
                    {"-c",
                     "import sys, zipfile\n"
                     "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                     "    for name in sys.argv[2:]: z.write(name, name.split('/')[-1])\n",
                     path(file), path("text.txt"), path("squashfs.part"), path("cramfs.part")}));
        }
        // A null QByteArray becomes a null key, distinct from an empty one, so the "no key" rows
        // really pass nullptr.
        const char* keyArgument = key.isNull() ? nullptr : key.constData();
        QCOMPARE(GetFileFSType(mode, local8(path(file)).constData(), keyArgument, matchKind),
                 expected);
    }

    void stripsAndTellsLikeTheUnpackFlow()
    {
        // Runs the unpack flow as a pair: strip the header, then probe the stripped file from its
        // start.
        for (const auto& [part, type] : {std::pair{"squashfs.part", 2}, {"cramfs.part", 1}}) {
            QCOMPARE(
                makeunimage(local8(path(part)).constData(), local8(path("stripped")).constData()),
                0);
            QCOMPARE(GetFileFSType(FSProbeStart, local8(path("stripped")).constData(), "base", 0),
                     type);
        }
        // An empty path and a null path both give 0 rather than an error code.
        QCOMPARE(GetFileFSType(FSProbeStart, "", nullptr, 0), 0);
        QCOMPARE(GetFileFSType(FSProbeStart, nullptr, nullptr, 0), 0);
    }

    void unzipsEveryLevelOfFolders()
    {
        QVERIFY(makeZip(path("tree.zip"), {"a/b/c.txt", "top.txt", "dir/", "dir/x.txt",
                                           "a/b.txt=second", "deep/1/2/3/4/leaf.txt"}));
        int result = 1;
        const QByteArray output = unzip(path("tree.zip"), result);
        QCOMPARE(result, 0);
        // One "extract:" line per entry, in archive order.
        QCOMPARE(output, QByteArray("extract:a/b/c.txt\nextract:top.txt\nextract:dir/\n"
                                    "extract:dir/x.txt\nextract:a/b.txt\n"
                                    "extract:deep/1/2/3/4/leaf.txt\n"));
        // Every level of folders is created, whether or not the archive lists it.
        QCOMPARE(treeOf(path("out/target")),
                 QStringList({"a", "a/b", "a/b.txt", "a/b/c.txt", "deep", "deep/1", "deep/1/2",
                              "deep/1/2/3", "deep/1/2/3/4", "deep/1/2/3/4/leaf.txt", "dir",
                              "dir/x.txt", "top.txt"}));
        QCOMPARE(readFile(path("out/target/a/b/c.txt")), QByteArray("content of a/b/c.txt"));
        QCOMPARE(readFile(path("out/target/a/b.txt")), QByteArray("second"));
    }

    void unzipRefusesNamesThatLeaveTheTarget_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("parent") << "../escape.txt";
        QTest::newRow("parent inside") << "sub/../../escape.txt";
        QTest::newRow("parent folder") << "../escape/";
        // An absolute path that points into out/ but outside the target; listing out/ below
        // catches a write there.
        QTest::newRow("absolute") << path("out/escape.txt");
        QTest::newRow("backslashes") << "..\\escape.txt";
        QTest::newRow("drive letter") << "C:/escape.txt";
        // 260 characters is longer than a single file name may be on common Linux file systems.
        QTest::newRow("longer than a path may be") << QString(260, QLatin1Char('x'));
        // Each name fits the file system; the whole path does not fit what callers allow.
        QTest::newRow("path longer than 255 bytes") << "deep/" + QString(240, QLatin1Char('x'));
    }

    // A refused entry fails the whole archive: what came before it is taken back.
    void unzipRefusesNamesThatLeaveTheTarget()
    {
        QFETCH(QString, name);
        QVERIFY(makeZip(path("hostile.zip"), {"good.txt", "sub/good.txt", name}));
        int result = 1;
        const QByteArray output = unzip(path("hostile.zip"), result);
        // -4 is the code for a refused name; the two good entries before it are checked gone by
        // the tree below.
        QCOMPARE(result, -4);
        QVERIFY(output.contains("refused entry"));
        QCOMPARE(treeOf(path("out")), QStringList({"target"}));
        // Also checks the temporary folder's own root, one level above out/.
        QVERIFY(!QFile::exists(path("escape.txt")));
    }

    // An entry that cannot be unpacked whole ends the unpacking as a failure, and what was
    // unpacked is taken back; nothing outside the target, nor what was in it before, is
    // touched.
    void entriesThatCannotBeUnpackedAreFailures_data()
    {
        QTest::addColumn<QStringList>("entries");
        QTest::addColumn<QStringList>("blockers"); // made in the target before unpacking
        QTest::addColumn<bool>("damaged");
        QTest::addColumn<QStringList>("tree");
        // Blockers: "name/" makes a folder, and "name>target" makes a link to that path in the
        // temporary folder; the expected tree lists only the blockers, since written entries are
        // removed.
        QTest::newRow("entry whose data does not match its checksum")
            << QStringList{"packed.txt", "other.txt"} << QStringList{} << true << QStringList{};
        QTest::newRow("folder where a file goes")
            << QStringList{"good.txt", "taken.txt"} << QStringList{"taken.txt/"} << false
            << QStringList{"taken.txt"};
        QTest::newRow("link where a folder goes")
            << QStringList{"link/inside.txt"} << QStringList{"link>outside"} << false
            << QStringList{"link"};
        QTest::newRow("link where a file goes")
            << QStringList{"filelink"} << QStringList{"filelink>outside/file"} << false
            << QStringList{"filelink"};
    }

    void entriesThatCannotBeUnpackedAreFailures()
    {
        QFETCH(QStringList, entries);
        QFETCH(QStringList, blockers);
        QFETCH(bool, damaged);
        QFETCH(QStringList, tree);
        QStringList arguments{TestPaths::fixture("firmware/make_zip.py")};
        if (damaged)
            arguments << "--damaged";
        QVERIFY(run(TestPaths::python(), arguments << path("failing.zip") << entries));
        // outside/file is where the links point; after the run it must still be the only file and
        // still say "keep", so nothing was written through a link.
        QDir(path("outside")).removeRecursively();
        QVERIFY(writeFile(path("outside/file"), "keep"));
        QDir(path("out")).removeRecursively();
        QVERIFY(QDir().mkpath(path("out/target")));
        for (const QString& blocker : blockers) {
            const QString at = path("out/target/") + blocker.section('>', 0, 0);
            if (blocker.contains('>'))
                QVERIFY(QFile::link(path(blocker.section('>', 1)), at));
            else
                QVERIFY(QDir().mkpath(at));
        }
        int result = 0;
        captureOutput([&] {
            result = UnzipToFolder(local8(path("failing.zip")).constData(),
                                   local8(path("out/target")).constData());
        });
        // -3 for an entry that cannot be written whole, unlike -4 for a refused name.
        QCOMPARE(result, -3);
        QCOMPARE(treeOf(path("out/target")), tree);
        QCOMPARE(treeOf(path("outside")), QStringList{"file"});
        QCOMPARE(readFile(path("outside/file")), QByteArray("keep"));
    }

    // An archive of more than 65,535 entries keeps its count in the zip64 end record: every
    // entry is unpacked, the last one too.
    void unzipsEveryEntryOfAZip64Archive()
    {
        // --many 70001 adds files many/0 to many/70000, as the reads below show, which forces the
        // zip64 end record.
        QVERIFY(run(TestPaths::python(), {TestPaths::fixture("firmware/make_zip.py"), "--many",
                                          "70001", path("many.zip"), "top/", "top/a.txt"}));
        int result = 1;
        unzip(path("many.zip"), result);
        QCOMPARE(result, 0);
        QCOMPARE(QDir(path("out/target/many")).entryList(QDir::Files).size(), 70001);
        QCOMPARE(readFile(path("out/target/many/70000")), QByteArray("70000"));
        QCOMPARE(readFile(path("out/target/top/a.txt")), QByteArray("content of top/a.txt"));

        // More entries than the budget has files left: refused before anything is written.
        CUnpackBudget budget(kMaxUnpackBytes, 70000);
        const QByteArray output = unzip(path("many.zip"), result, budget);
        QCOMPARE(result, -2);
        QVERIFY(!output.contains("extract:"));
        QCOMPARE(treeOf(path("out/target")), QStringList());
    }

    // A pipe named as the archive is refused at once, as nothing would ever be written to it.
    void unzipReportsFailures()
    {
        QVERIFY(QDir().mkpath(path("pipes")));
        // A FIFO without a writer would block a reader; -1 must come back without waiting. The
        // loop also covers a text file, a missing path and a folder.
        QCOMPARE(::mkfifo(local8(path("pipes/archive.zip")).constData(), 0600), 0);
        for (const char* archive : {"text.txt", "missing.zip", "pipes", "pipes/archive.zip"}) {
            int result = 0;
            unzip(path(archive), result);
            QCOMPARE(result, -1);
            QCOMPARE(treeOf(path("out/target")), QStringList());
        }
    }

    // A small archive that unpacks to more than the budget is refused, and what it had
    // written is taken back.
    void unzipOutputIsCapped_data()
    {
        QTest::addColumn<quint64>("bytes");
        QTest::addColumn<quint64>("files");
        // Three 1000-byte files plus folder a: 1500 bytes is below 3000; two files is below three;
        // three is below four only if folder a counts too.
        QTest::newRow("bytes") << quint64(1500) << quint64(100);
        QTest::newRow("files") << (quint64(1) << 20) << quint64(2);
        QTest::newRow("folders count as files") << (quint64(1) << 20) << quint64(3);
    }

    void unzipOutputIsCapped()
    {
        QFETCH(quint64, bytes);
        QFETCH(quint64, files);
        const QString text(1000, QLatin1Char('z'));
        QVERIFY(makeZip(path("bomb.zip"), {"a/a=" + text, "b=" + text, "c=" + text}));
        CUnpackBudget budget(bytes, files);
        int result = 0;
        unzip(path("bomb.zip"), result, budget);
        QCOMPARE(result, -2);
        QCOMPARE(treeOf(path("out/target")), QStringList());
    }

    void unzipTimeUpOrStopEndsIt_data()
    {
        QTest::addColumn<int>("stepMs");
        QTest::addColumn<bool>("stop");
        // A zero-millisecond allowance runs out at once; the stop row gives 60 s, but the flag is
        // already set.
        QTest::newRow("time up") << 0 << false;
        QTest::newRow("asked to stop") << 60000 << true;
    }

    void unzipTimeUpOrStopEndsIt()
    {
        QFETCH(int, stepMs);
        QFETCH(bool, stop);
        QVERIFY(makeZip(path("plain.zip"), {"a/b.txt", "c.txt"}));
        // The budget keeps a pointer to this flag, so the flag must outlive the unzip call, as it
        // does here.
        const std::atomic<bool> stopping{stop};
        CUnpackBudget budget(kMaxUnpackBytes, kMaxUnpackFiles, std::chrono::milliseconds(stepMs));
        budget.watch(&stopping);
        int result = 0;
        unzip(path("plain.zip"), result, budget);
        QCOMPARE(result, -5);
        QCOMPARE(treeOf(path("out/target")), QStringList());
    }
};

QTEST_GUILESS_MAIN(TestPartitionTools)
#include "tst_partitiontools.moc"
