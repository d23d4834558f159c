/*
 * Drives the customiser's unpack of a chosen program archive end to end, and its single steps on
 * their own. Each test builds a sample program with the DiyFixtures helpers, hands it to
 * unpackChosenProgram or to one CDiyFirmware step, and checks three things: the answer's Ret code,
 * the session record and the folders left on disk. Data-driven rows spoil one part of the program
 * through a Mutation and expect that row's code, with no UnZip or Produce folder of the session
 * left behind. FakeSquashfsTool puts a script named unsquashfs first on PATH while it lives, so
 * the tool's calls can be logged or made to fail. Most tests share the application folder
 * m_strApp; those that need a fresh one make their own beside it.
 */
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include "DiyFixtures.h"
#include "FirmwareFixtures.h"
#include "host/core/CLogWriter.h"
#include "host/firmware/CDiyFirmware.h"
#include "host/firmware/DiyRequestParts.h"
#include "tests/support/TestPaths.h"

using namespace DiyFixtures;
using Mutation = std::function<void(SampleProgram&)>;
// Lets a std::function be a QTest data column, so a row carries code that changes the sample
// program when the test runs.
Q_DECLARE_METATYPE(Mutation)

namespace {

// The 64-byte header of a partition image with non-zero addresses, and nothing after it.
QByteArray imageHeader()
{
    // All other bytes stay zero. The two set below only make the addresses read from the header
    // non-zero, so an image built on it gets past the check that the "image starts at 0" row trips
    // with an all-zero header.
    QByteArray header(64, '\0');
    header[19] = 1;
    header[23] = 2;
    return header;
}

// Every entry below `root`, links and special files included, never following a link.
QFileInfoList treeOf(const QString& root)
{
    QFileInfoList entries;
    // System lists devices, pipes and sockets, and Hidden lists dot-files. Without
    // QDirIterator::FollowSymlinks, a link to a folder is listed but not entered, so a link kept
    // to /etc would show as one entry instead of pulling in the host's tree.
    QDirIterator it(root, QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        entries << it.fileInfo();
    }
    return entries;
}

// A partition image of `tree`, a cramfs image made with `cramfsOptions` and then spoilt by
// `damage`, or a squashfs image.
QByteArray partitionImage(const QString& tree, const DiyFixtures::FileTree& files, bool squashfs,
                          const QStringList& cramfsOptions = {},
                          const std::function<QByteArray(QByteArray)>& damage = {})
{
    // Rows share one tree path, so what an earlier row wrote is cleared first; the image goes
    // beside the tree as <tree>.img.
    QDir(tree).removeRecursively();
    const QString image = tree + ".img";
    // Any fixture failure gives an empty QByteArray instead of stopping the test; the row's
    // expected code then fails.
    if (!DiyFixtures::writeTree(tree, files))
        return {};
    // The squashfs image is returned as the fixture made it; only the cramfs branch prepends
    // imageHeader, and only after damage has run.
    if (squashfs)
        return DiyFixtures::makePartitionImage(tree, image, true) ? readFile(image) : QByteArray();
    if (!FirmwareFixtures::makeCramfs(tree, image, cramfsOptions))
        return {};
    // damage receives the bare cramfs image, so its offsets count from the cramfs superblock, not
    // from the 64-byte header.
    const QByteArray body = readFile(image);
    return imageHeader() + (damage ? damage(body) : body);
}

// Little-endian word of a cramfs image.
quint32 cramfsWord(const QByteArray& image, int at)
{
    // cramfs stores its superblock and inodes little-endian, whatever the host.
    return qFromLittleEndian<quint32>(image.constData() + at);
}

// Spoils the first compressed page of the file that is the root folder's first entry.
QByteArray spoilFirstPage(QByteArray image)
{
    // The root inode follows the 64-byte cramfs superblock. Its third word keeps six bits of name
    // length below the offset of its first entry, counted in 4-byte units, so >> 6 and then * 4
    // give that entry's byte offset.
    const int rootEntries = int(cramfsWord(image, 64 + 8) >> 6) * 4;
    // The entry's second word holds the file size in its low 24 bits, with the group id above
    // them.
    const int size = int(cramfsWord(image, rootEntries + 4) & 0xFFFFFF);
    // The entry's third word gives the start of the file's block pointer table in the same way as
    // the root inode's.
    const int blockTable = int(cramfsWord(image, rootEntries + 8) >> 6) * 4;
    // One 4-byte pointer per 4096-byte page comes first, and the first compressed page follows
    // them. For the 40926-byte FirmwareInfo, (40926 + 4095) / 4096 = 10 pages, so the data starts
    // 40 bytes past the table.
    const int firstPage = blockTable + 4 * ((size + 4095) / 4096);
    // Flipping bits two bytes into the compressed stream leaves the layout readable but the page's
    // data wrong. The unpack must notice this and give 300010.
    image[firstPage + 2] = char(image[firstPage + 2] ^ 0x55);
    return image;
}

// A stand-in for unsquashfs, first on PATH while it lives.
class FakeSquashfsTool
{
public:
    // m_dir already exists when the body runs. A script is written for any non-null QString, so an
    // empty one still gives a tool that does nothing and succeeds.
    explicit FakeSquashfsTool(const QString& script)
    {
        // Kept so the destructor can give later tests the PATH they started with.
        m_savedPath = qgetenv("PATH");
        if (!script.isNull()) {
            writeFile(m_dir.filePath("unsquashfs"), "#!/bin/sh\n" + script.toUtf8());
            // Read, write and execute for the owner only; without the execute bit the shell would
            // not run the script.
            QFile::setPermissions(m_dir.filePath("unsquashfs"),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        // Without a script, no unsquashfs is found at all.
        qputenv("PATH", QFile::encodeName(m_dir.path()) +
                            (script.isNull() ? QByteArray() : ":" + m_savedPath));
    }
    // PATH comes back before m_dir and its script are removed, since members are destroyed after
    // the destructor body.
    ~FakeSquashfsTool() { qputenv("PATH", m_savedPath); }
    // The scripts write their "calls" and "pid" files here, beside themselves, through $(dirname
    // "$0").
    QString filePath(const QString& name) const { return m_dir.filePath(name); }

private:
    // Holds the script and whatever it writes; it goes away with the object.
    QTemporaryDir m_dir;
    // PATH as it was when the tool was made.
    QByteArray m_savedPath;
};

} // namespace

// Unpacking a chosen program archive into a session's work folders.
class TestDiyUnpack : public QObject
{
    Q_OBJECT

private:
    // One temporary folder for the whole run; every test's files live below it.
    QTemporaryDir m_dir;
    // Application folder given to most CDiyFirmware objects; UnZip, Produce and Log are made below
    // it.
    QString m_strApp;

    QString path(const QString& relative) const { return m_dir.filePath(relative); }

    // Builds `program` as packages/<name> and unpacks it for `session`. A build failure is only
    // warned about, so the row's Ret check is what then fails.
    Json::Value pick(CDiyFirmware& firmware, const SampleProgram& program, int session,
                     const QString& name = QStringLiteral("General_DVR.zip"))
    {
        const QString zip = path(QStringLiteral("packages/") + name);
        QDir().mkpath(path("packages"));
        if (!program.build(path("work"), zip))
            qWarning("cannot build %s", qPrintable(name));
        // An object from the start, so isMember can be asked of it even when the unpack adds
        // nothing.
        Json::Value answer(Json::objectValue);
        unpackChosenProgram(firmware, zip, session, answer);
        return answer;
    }

    static QString text(const Json::Value& value)
    {
        // asString of a missing member gives an empty string, which the empty BuildTime and
        // BootLogo checks rely on.
        return QString::fromStdString(value.asString());
    }

    // A record with its folders below the application folder, for steps run on their own.
    DIY_FIRMWARE_INFO addRecord(CDiyFirmware& firmware, int session, const QString& hardware)
    {
        // The firmware takes the record by unique_ptr, so a copy is taken first for the caller to
        // read its paths from.
        auto info = std::make_unique<DIY_FIRMWARE_INFO>();
        // The p_<session> names differ from the <archive>_<session> names an unpack makes, so
        // these steps never meet an unpack's folders.
        info->szUnZipPath = m_strApp + QStringLiteral("/UnZip/p_%1").arg(session);
        info->szProducePath = m_strApp + QStringLiteral("/Produce/p_%1").arg(session);
        info->szHardware = hardware;
        const DIY_FIRMWARE_INFO copy = *info;
        firmware.addSessionInfo(session, std::move(info));
        return copy;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_strApp = path("app");
        // The customiser's log goes below the temporary folder, with LOG_PURGE_NONE.
        CLogWriter::getInstance()->setLogRoot(path("app/Log"), LOG_PURGE_NONE);
    }

    void unpacksAProgramAndReadsItsDeviceData()
    {
        CDiyFirmware firmware(m_strApp);
        SampleProgram program = SampleProgram::dvr();
        // A kernel tree made into a cramfs image and added at the archive's root under an
        // upper-case .IMG name. It becomes a fourth partition beside the sample's three.
        QVERIFY(writeTree(path("kernel"), {{"zImage", "kernel"}}));
        QVERIFY(makePartitionImage(path("kernel"), path("kernel-x.IMG"), false));
        program.rootFiles.insert("kernel-x.IMG", readFile(path("kernel-x.IMG")));

        // The work folders are named from the archive's base name and the session id:
        // General_DVR.zip for session 7 gives General_DVR_7.
        const Json::Value answer = pick(firmware, program, 7);
        QCOMPARE(answer["Ret"].asInt(), 100);
        const QString unzip = m_strApp + "/UnZip/General_DVR_7";
        const QString produce = m_strApp + "/Produce/General_DVR_7";
        QCOMPARE(text(answer["DecompressPath"]), unzip);
        QCOMPARE(text(answer["DevType"]), QStringLiteral("DVR"));
        QCOMPARE(answer["Channel"].asInt(), 4);
        QCOMPARE(text(answer["Hardware"]), QStringLiteral("ABC_QRX04H-V2"));
        QCOMPARE(text(answer["FirmName"]), QStringLiteral("General_DVR_V4.bin"));
        QCOMPARE(text(answer["BuildTime"]), QStringLiteral("2024-05-06 07:08:09"));
        QCOMPARE(text(answer["DiyVersion"]), QStringLiteral("12"));
        QCOMPARE(answer["WebError"].asInt(), 0);
        // The boot logo is copied out of the logo partition into the session's Produce folder, and
        // the answer names the copy.
        QCOMPARE(text(answer["BootLogo"]), produce + "/logo/ostrel.jpg");
        QCOMPARE(readFile(produce + "/logo/ostrel.jpg"), program.logoTree["ostrel.jpg"]);

        DIY_FIRMWARE_INFO info;
        // 100 is the success code throughout; 300001, further down, is what a session with no
        // record gives.
        QCOMPARE(firmware.getSessionInfo(7, info), 100);
        QCOMPARE(info.szCustomPath, unzip + "/custom-x/root");
        QCOMPARE(info.szProgramPath, unzip + "/Program");
        // Images are taken by name whatever the letter case, in name order; u-boot.bin is none.
        const QStringList images = {"custom-x.cramfs.img", "kernel-x.IMG", "logo-x.squashfs.img",
                                    "romfs-x.cramfs.img"};
        // File system types as the record numbers them: 1 for the three cramfs images, the kernel
        // among them, and 2 for the squashfs logo.
        const QList<int> types = {1, 1, 2, 1};
        // Slots past the images are checked too, so a partition left over from some other record
        // would show.
        for (int i = 0; i < DIY_FIRMWARE_INFO::kMaxParts; ++i) {
            const DIY_PART_INFO& part = info.stPartInfo[size_t(i)];
            QCOMPARE(part.bValid, i < images.size());
            if (!part.bValid)
                continue;
            QCOMPARE(part.szImageName, images[i]);
            QCOMPARE(part.nFsType, types[i]);
            // All four fixture images carry the same start and end addresses.
            QCOMPARE(part.nStartAddr, 0x40000u);
            QCOMPARE(part.nEndAddr, 0x80000u);
            // The partition folder is the image name up to its first dot: custom-x.cramfs.img
            // gives custom-x.
            const QString partFolder = unzip + "/" + images[i].left(images[i].indexOf('.'));
            QCOMPARE(part.szRootPath, partFolder + "/root");
            // Only the unpacked tree stays beside the image's partition folder.
            QCOMPARE(QDir(partFolder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                     QStringList{"root"});
        }
        QCOMPARE(readFile(unzip + "/kernel-x/root/zImage"), QByteArray("kernel"));
        QVERIFY(QFileInfo(produce + "/General.Location").isFile());

        // The record goes at once, while the folders are removed in the background; hence
        // QTRY_VERIFY.
        firmware.releaseSession(7);
        QCOMPARE(firmware.getSessionInfo(7, info), 300001);
        QTRY_VERIFY(!QFileInfo::exists(unzip) && !QFileInfo::exists(produce));
    }

    // A program of more than 65,535 files is an archive with a zip64 end record: it is
    // unpacked whole, its last entry too.
    void aProgramOfManyFilesUnpacksWhole()
    {
        const QString zip = path("packages/Many_DVR.zip");
        QDir().mkpath(path("packages"));
        QVERIFY(SampleProgram::dvr().build(path("work"), zip));
        // The Python fixture appends 70001 files under Program/many, more than the 65,535 entries
        // a plain zip end record can count.
        QVERIFY(
            FirmwareFixtures::run(TestPaths::python(), {TestPaths::fixture("firmware/make_zip.py"),
                                                        "--append", "--many", "70001", zip}));
        CDiyFirmware firmware(m_strApp);
        Json::Value answer(Json::objectValue);
        captureOutput([&] { unpackChosenProgram(firmware, zip, 8, answer); });
        QCOMPARE(answer["Ret"].asInt(), 100);
        const QString many = m_strApp + "/UnZip/Many_DVR_8/Program/many";
        // The files are named by index from 0 to 70000, so 70000 is the one appended last.
        QCOMPARE(QDir(many).entryList(QDir::Files).size(), 70001);
        QCOMPARE(readFile(many + "/70000"), QByteArray("70000"));
    }

    void anIpcProgramHasOneChannelAndNoBuildTime()
    {
        CDiyFirmware firmware(m_strApp);
        const Json::Value answer = pick(firmware, SampleProgram::ipc(), 8, "General_IPC_V1.zip");
        QCOMPARE(answer["Ret"].asInt(), 100);
        QCOMPARE(text(answer["DevType"]), QStringLiteral("IPC"));
        QCOMPARE(answer["Channel"].asInt(), 1);
        // An IPC program gives an empty build time, not a missing member.
        QCOMPARE(text(answer["BuildTime"]), QString());
        QCOMPARE(text(answer["DecompressPath"]), m_strApp + "/UnZip/General_IPC_V1_8");

        // A backslashed path of a chosen file; the name is taken as it stands.
        const QString odd = path("packages/odd %2 name.zip");
        QVERIFY(QFile::copy(path("packages/General_IPC_V1.zip"), odd));
        Json::Value oddAnswer(Json::objectValue);
        // The backslashes are read as path separators, and the folder name comes from the base
        // name as it stands.
        unpackChosenProgram(firmware, QString(odd).replace('/', '\\'), 8, oddAnswer);
        QCOMPARE(oddAnswer["Ret"].asInt(), 100);
        QCOMPARE(text(oddAnswer["DecompressPath"]), m_strApp + "/UnZip/odd %2 name_8");
        // A new pick for session 8 removes the folders of that session's previous pick.
        QVERIFY(!QFileInfo::exists(m_strApp + "/UnZip/General_IPC_V1_8"));
    }

    void failuresEndTheUnpackWithTheirCode_data()
    {
        QTest::addColumn<Mutation>("mutation");
        QTest::addColumn<int>("code");
        // Each desc row replaces the whole InstallDesc text.
        const auto desc = [](const QByteArray& text) {
            return Mutation([text](SampleProgram& p) { p.installDesc = text; });
        };
        // An empty InstallDesc counts as missing (300004), not as text that fails to parse
        // (300002).
        QTest::newRow("no InstallDesc") << desc("") << 300004;
        QTest::newRow("InstallDesc not JSON") << desc("{\"Hardware\":") << 300002;
        // Nested deeper than the JSON reader goes, which throws on it.
        const QByteArray deep = QByteArray(1100, '[') + QByteArray(1100, ']');
        QTest::newRow("InstallDesc nested deep") << desc(deep) << 300002;
        QTest::newRow("no hardware") << desc(json("{'UpgradeCommand': []}")) << 300007;
        // Hardware alone is not enough: without the UpgradeCommand array the program is refused as
        // unreadable.
        QTest::newRow("no upgrade commands")
            << desc(json("{'Hardware': 'ABC_QRX04H-V2'}")) << 300002;
        QTest::newRow("removes /mnt/mtd/")
            << desc(json("{'Hardware': 'H', 'UpgradeCommand': ["
                         "{'Command': 'RemoveDir', 'DirName': '/mnt/mtd/'}]}"))
            << 300033;
        QTest::newRow("removes /mnt/mtd/Config/")
            << desc(json("{'Hardware': 'H', 'UpgradeCommand': ["
                         "{'Command': 'RemoveDir', 'DirName': '/mnt/mtd/Config/'}]}"))
            << 300033;
        QTest::newRow("command not text")
            << desc(json("{'Hardware': 'H', 'UpgradeCommand': [{'Command': 5, 'DirName': '/'}]}"))
            << 300002;
        // 4096 zero bytes give an all-zero header, so the image's start address is 0.
        QTest::newRow("image starts at 0") << Mutation([](SampleProgram& p) {
            p.rootFiles.insert("a-x.img", QByteArray(4096, '\0'));
        }) << 300009;
        // Bytes of 0x01 throughout get past the address check but match neither cramfs nor
        // squashfs.
        QTest::newRow("image of no known file system") << Mutation([](SampleProgram& p) {
            p.rootFiles.insert("a-x.img", QByteArray(4096, '\x01'));
        }) << 300010;
        // FirmwareInfo is read from the custom partition's tree.
        QTest::newRow("no FirmwareInfo")
            << Mutation([](SampleProgram& p) { p.customTree.remove("FirmwareInfo"); }) << 300002;
        // A DVR's ProductDefinition has to name a logo partition type and a logo area that does
        // not start at 0.
        QTest::newRow("DVR logo area from 0") << Mutation([](SampleProgram& p) {
            p.customTree["ProductDefinition"] = json(
                "{'LogoPartType': 'squashfs', 'LogoArea': {'Begin': '0x0', 'End': '0x10000'}}");
        }) << 300019;
        QTest::newRow("DVR without logo partition type") << Mutation([](SampleProgram& p) {
            p.customTree["ProductDefinition"] = json("{'LogoArea': {}}");
        }) << 300018;
        QTest::newRow("DVR ProductDefinition nested deep")
            << Mutation([deep](SampleProgram& p) { p.customTree["ProductDefinition"] = deep; })
            << 300002;
        // The tq_version folder is there without its buildtime file; that gives 300013, not an
        // empty build time.
        QTest::newRow("build time folder without its file") << Mutation([](SampleProgram& p) {
            p.customTree.remove("tq_version/buildtime");
            p.customTree.insert("tq_version/other", "x");
        }) << 300013;
        QTest::newRow("cramfs image that does not extract") << Mutation([](SampleProgram& p) {
            QByteArray image = imageHeader() + QByteArray(4096, '\0');
            image.replace(64 + 16, 16, "Compressed ROMFS"); // the probe's mark, no superblock
            p.rootFiles.insert("broken-x.img", image);
        }) << 300010;
        // Eight more images on top of the sample's three make eleven, which ends the unpack with
        // the same code as a logo area from 0.
        QTest::newRow("more than ten images") << Mutation([](SampleProgram& p) {
            for (int i = 0; i < 8; ++i)
                p.rootFiles.insert(QStringLiteral("extra%1-x.img").arg(i), imageHeader());
        }) << 300019;
        // A FirmwareInfo of ten pages, as a device program holds it.
        const FileTree firmwareInfo{{"FirmwareInfo", FirmwareFixtures::sampleBytes(40926, 1)}};
        // Both damaged-image rows use this tree path; partitionImage clears it each time.
        const QString tree = path("damaged_tree");
        // The image is built when the row's test runs, inside mutation, not while the rows are
        // listed.
        QTest::newRow("cramfs image with a damaged page") << Mutation([=](SampleProgram& p) {
            p.rootFiles.insert("damaged-x.cramfs.img",
                               partitionImage(tree, firmwareInfo, false, {}, spoilFirstPage));
        }) << 300010;
        // --version1 gives an image in the old cramfs format; keeping only its first half cuts off
        // the rest of the file data.
        QTest::newRow("old-format cramfs image cut in half") << Mutation([=](SampleProgram& p) {
            p.rootFiles.insert("damaged-x.cramfs.img",
                               partitionImage(tree, firmwareInfo, false, {"--version1"},
                                              [](const QByteArray& image) {
                                                  return image.left(image.size() / 2);
                                              }));
        }) << 300010;
        // kMaxProgramFileBytes spaces reach the bound on their own, so inserting them into a real
        // file passes it by that file's own length.
        const QByteArray huge(int(kMaxProgramFileBytes), ' ');
        QTest::newRow("InstallDesc too large")
            << Mutation([huge](SampleProgram& p) { p.installDesc.insert(1, huge); }) << 300005;
        QTest::newRow("configuration file too large") << Mutation([huge](SampleProgram& p) {
            // Wrapped in braces, so the large file would parse as JSON.
            p.customTree.insert("CustomConfig/Big.custom", "{" + huge + "}");
        }) << 300005;
    }

    void failuresEndTheUnpackWithTheirCode()
    {
        QFETCH(Mutation, mutation);
        QFETCH(int, code);
        CDiyFirmware firmware(m_strApp);
        SampleProgram program = SampleProgram::dvr();
        mutation(program);
        const Json::Value answer = pick(firmware, program, 9);
        QCOMPARE(answer["Ret"].asInt(), code);
        // A failed unpack answers with no device data at all.
        QVERIFY(!answer.isMember("DevType"));
        // Nothing of session 9 stays, whichever step failed.
        QVERIFY(!QFileInfo::exists(m_strApp + "/UnZip/General_DVR_9"));
        QVERIFY(!QFileInfo::exists(m_strApp + "/Produce/General_DVR_9"));
    }

    // What one unpack writes is bounded in all its steps: a small archive whose archive,
    // cramfs or squashfs step would pass the bounds is refused, and nothing of it stays. A
    // squashfs image is never unpacked then: its listing shows the tree does not fit. The
    // program itself fits the bounds of the rows.
    void unpackLimitsAreKept_data()
    {
        QTest::addColumn<Mutation>("mutation");
        QTest::addColumn<int>("stepMs");
        QTest::addColumn<int>("code");
        // 4 MiB of zeros, twice the 2 MiB byte bound the test sets, yet small once compressed into
        // the archive.
        const QByteArray zeros(4 << 20, '\0');
        FileTree manyFiles;
        // 250 empty files pass the bound of 200 files while adding almost no bytes.
        for (int i = 0; i < 250; ++i)
            manyFiles.insert(QStringLiteral("f%1").arg(i), QByteArray());
        const QString tree = path("big_tree");
        // Builds the row's big-x image from `files` when the test runs, as cramfs or squashfs.
        const auto partition = [=](const FileTree& files, bool squashfs) {
            return Mutation([=](SampleProgram& p) {
                p.rootFiles.insert(squashfs ? "big-x.squashfs.img" : "big-x.cramfs.img",
                                   partitionImage(tree, files, squashfs));
            });
        };
        // The unchanged sample must pass, which shows the bounds are not too tight for a real
        // program.
        QTest::newRow("within the bounds") << Mutation([](SampleProgram&) {}) << 60000 << 100;
        QTest::newRow("archive bytes")
            << Mutation([=](SampleProgram& p) { p.rootFiles.insert("zeros.bin", zeros); }) << 60000
            << 300005;
        QTest::newRow("archive files") << Mutation([=](SampleProgram& p) {
            for (auto file = manyFiles.begin(); file != manyFiles.end(); ++file)
                p.rootFiles.insert("many/" + file.key(), file.value());
        }) << 60000 << 300005;
        QTest::newRow("cramfs bytes") << partition({{"zeros", zeros}}, false) << 60000 << 300005;
        QTest::newRow("cramfs files") << partition(manyFiles, false) << 60000 << 300005;
        QTest::newRow("squashfs bytes") << partition({{"zeros", zeros}}, true) << 60000 << 300005;
        QTest::newRow("squashfs files") << partition(manyFiles, true) << 60000 << 300005;
        // A step time of 0 ms gives 300003, the same code an archive that is no zip gives.
        QTest::newRow("no time for a step") << Mutation([](SampleProgram&) {}) << 0 << 300003;
        // The configuration import's files and bytes count too: a small file of many keys, or
        // of members nested deep that come out large once indented.
        QByteArray manyKeys = "{";
        QByteArray nested = "{";
        // 300 keys give many members in a small file. The first 40 keys also carry arrays nested
        // 150 deep.
        for (int key = 0; key < 300; ++key) {
            // A comma before every key but the first.
            const QByteArray name = QByteArray(key ? "," : "") + "\"k" + QByteArray::number(key);
            manyKeys += name + "\":1";
            if (key < 40)
                nested += name + "\":" + QByteArray(150, '[') + QByteArray(150, ']');
        }
        const auto configuration = [](const QByteArray& text) {
            return Mutation(
                [=](SampleProgram& p) { p.customTree["CustomConfig/Big.custom"] = text; });
        };
        QTest::newRow("configuration files") << configuration(manyKeys + "}") << 60000 << 300005;
        QTest::newRow("configuration bytes") << configuration(nested + "}") << 60000 << 300005;
    }

    void unpackLimitsAreKept()
    {
        QFETCH(Mutation, mutation);
        QFETCH(int, stepMs);
        QFETCH(int, code);
        SampleProgram program = SampleProgram::dvr();
        mutation(program);
        // The script logs each call's arguments to "calls" and then runs the real tool, so the
        // test can see whether the big squashfs tree was ever unpacked.
        const FakeSquashfsTool tool("echo \"$@\" >> \"$(dirname \"$0\")/calls\"\n"
                                    "exec /usr/bin/unsquashfs \"$@\"\n");
        CDiyFirmware firmware(m_strApp);
        // 2 MiB and 200 files: small enough for every big row to pass, large enough for the plain
        // sample.
        firmware.setUnpackLimits(2 << 20, 200);
        firmware.setStepTimeLimit(stepMs);
        const Json::Value answer = pick(firmware, program, 10);
        QCOMPARE(answer["Ret"].asInt(), code);
        const QByteArray calls = readFile(tool.filePath("calls"));
        // big-x/root would be the target of the big image's unpack; its absence from the log shows
        // the refusal came from the listing first.
        QVERIFY2(!calls.contains("big-x/root"), calls.constData());
        // An unpack that passes keeps its folders, so the checks below are only for refusals.
        if (code == 100)
            return;
        QVERIFY(!QFileInfo::exists(m_strApp + "/UnZip/General_DVR_10"));
        QVERIFY(!QFileInfo::exists(m_strApp + "/Produce/General_DVR_10"));
    }

    // A stop waits for running jobs only so long; one that does not end is waited for when
    // the work goes (nothing it uses goes before it).
    void aStopWaitsABoundedTime()
    {
        // Keeps the detached job running until after stop has returned.
        QSemaphore gate;
        std::atomic<bool> ended{false};
        {
            // The inner scope ends the work's life, and with it the wait for the job that stop
            // left running.
            CDiySessionWork work;
            work.startDetached([&] {
                gate.acquire();
                ended = true;
            });
            QElapsedTimer timer;
            timer.start();
            // The job is still blocked when the 200 ms run out, so stop reports that not every job
            // ended.
            QVERIFY(!work.stop(200));
            // Generous slack for a slow machine; the point is that stop did not wait for the job
            // to finish.
            QVERIFY(timer.elapsed() < 3000);
            QVERIFY(work.stopping());
            // Released only after the stop, so the job ends while the work is being destroyed.
            gate.release();
        }
        // Set by the job before the work's destructor returned.
        QVERIFY(ended);
    }

    // Session ids start at 1 with every run, so a folder of an earlier run may be in the way.
    // One that cannot go ends the pick before anything is written.
    void aStaleFolderThatCannotGoIsAnError()
    {
        const QString app = path("app_stale");
        // A file named UnZip stands where the unpack's folder tree has to go.
        QVERIFY(writeFile(app + "/UnZip", "a file where the folders go"));
        CDiyFirmware firmware(app);
        const Json::Value answer = pick(firmware, SampleProgram::dvr(), 12);
        // 300011 comes before anything is made: no Produce folder appears, and the file keeps its
        // contents.
        QCOMPARE(answer["Ret"].asInt(), 300011);
        QVERIFY(!answer.isMember("DecompressPath"));
        QVERIFY(!QFileInfo::exists(app + "/Produce"));
        QCOMPARE(readFile(app + "/UnZip"), QByteArray("a file where the folders go"));
    }

    // When the customiser ends (Sentamo stops), every session's work folders leave their names
    // at once, also those of a closed session that are still being removed. The next start
    // removes them, and nothing else of the application folder.
    void endingTheCustomiserSetsItsWorkAside()
    {
        const QString app = path("app_ending");
        // A package the user keeps in Produce, which the next start must leave alone.
        QVERIFY(writeTree(app, {{"Produce/Mine/kept.zip", "package"}}));
        QStringList folders;
        {
            CDiyFirmware firmware(app);
            // Claiming the work folders is what lets this firmware set them aside at its end and
            // remove leftovers at its start.
            firmware.claimWorkFolders();
            for (int session : {21, 22, 23}) {
                QCOMPARE(pick(firmware, SampleProgram::dvr(), session)["Ret"].asInt(), 100);
                DIY_FIRMWARE_INFO info;
                QCOMPARE(firmware.getSessionInfo(session, info), 100);
                folders << info.szUnZipPath << info.szProducePath;
            }
            for (const QString& folder : folders)
                QVERIFY(QFileInfo(folder).isDir());
            // Session 23's folders are still being removed when the firmware ends.
            firmware.releaseSession(23);
        }
        // No QTRY here: once the destructor has returned, the names must already be free.
        for (const QString& folder : folders)
            QVERIFY2(!QFileInfo::exists(folder), qPrintable(folder));

        // The next start removes what was set aside, in the background.
        CDiyFirmware next(app);
        next.claimWorkFolders();
        QTRY_VERIFY(QDir(app + "/UnZip").isEmpty());
        // Hidden is included, so a set-aside folder whose name starts with a dot would show too.
        QCOMPARE(QDir(app + "/Produce")
                     .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{"Mine"});
        QCOMPARE(readFile(app + "/Produce/Mine/kept.zip"), QByteArray("package"));
    }

    // What earlier runs left goes at the next start, read-only folders too: work folders under
    // their own names (a run killed or crashed), folders set aside at a stop (also when it
    // ended between setting aside the unpack folder and its produce folder), and packages being
    // written, which their notes lead to. Nothing else goes: packages and the user's own
    // folders in "Produce", folders a note names that are not its package's, and files beside
    // packages that look like unfinished ones. Nothing goes while another customiser works in
    // the folder.
    void theWorkOfAnEarlierRunGoesAtTheNextStart()
    {
        const QString app = path("app_earlier");
        const QString packages = path("earlier_packages");
        // The text of a note: the hidden packing folder it leads to, followed by a line feed.
        const QByteArray draft = QFile::encodeName(packages) + "/.packing-Draft1234567";
        // Old_3 and Cut_1 are plain work folders. Set_2 was set aside in both places, Half_4 only
        // in UnZip. Two .packing notes lead to Draft's packing folder, and Cut123456789's note
        // leads to Keep, which is no package's folder.
        const FileTree earlier{
            {"UnZip/Old_3/Program/InstallDesc", "{}"},
            {"UnZip/Old_3/custom-x/root/f", "x"},
            {"UnZip/Cut_1/Program/part", "x"},
            {"Produce/Old_3/General.Ntp", "{}"},
            {"UnZip/Set_2.aB3dE6gH.leftover/Program/part", "x"},
            {"Produce/Set_2.aB3dE6gH.leftover/General.Ntp", "{}"},
            {"UnZip/Half_4.zZ9yY8xX.leftover/Program/part", "x"},
            {"Produce/Half_4/General.Ntp", "{}"},
            {"Produce/Old_3_20240506070809.zip", "package"},
            {"Produce/Mine/Old_3.zip", "package"},
            {"Produce/Mine.aB3dE6gH.leftover/f", "x"},
            {"UnZip/Draft1234567.packing", draft + "\n"},
            {"UnZip/Cut123456789.packing", QFile::encodeName(packages) + "/Keep"},
            {"UnZip/Other1234567.packing", draft + "\n"}};
        // Outside the application folder. Draft's packing folder is named by notes; Other7654321's
        // is named by none; Keep and pkg.zip.AbC123 are the user's.
        const FileTree outside{{".packing-Draft1234567/package.zip.Xy12Ab", "part"},
                               {".packing-Other7654321/package.zip", "part"},
                               {"Keep/photo.jpg", "photo"},
                               {"pkg.zip.AbC123", "the user's"}};
        QVERIFY(writeTree(app, earlier));
        QVERIFY(writeTree(packages, outside));
        // The owner may no longer write into this folder, yet it must still go.
        QVERIFY(QFile::setPermissions(app + "/UnZip/Old_3/custom-x/root",
                                      QFile::ReadOwner | QFile::ExeOwner));
        const QDir::Filters all = QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot;
        {
            CDiyFirmware firmware(app);
            firmware.claimWorkFolders();
            QTRY_VERIFY(QDir(app + "/UnZip").isEmpty());
            // What stays in Produce: the finished package, the user's folder and the
            // leftover-named folder beside it.
            QCOMPARE(QDir(app + "/Produce").entryList(all),
                     QStringList({"Mine", "Mine.aB3dE6gH.leftover", "Old_3_20240506070809.zip"}));
            QCOMPARE(readFile(app + "/Produce/Mine/Old_3.zip"), QByteArray("package"));
            QCOMPARE(QDir(packages).entryList(all),
                     QStringList({".packing-Other7654321", "Keep", "pkg.zip.AbC123"}));
            QCOMPARE(readFile(packages + "/Keep/photo.jpg"), QByteArray("photo"));

            // While it works there, a second customiser leaves the folders alone.
            QVERIFY(writeTree(app, earlier));
            CDiyFirmware second(app);
            // The second claim removes nothing, as the three checks show.
            second.claimWorkFolders();
            QVERIFY(QFileInfo::exists(app + "/UnZip/Old_3/Program/InstallDesc"));
            QVERIFY(QFileInfo::exists(app + "/Produce/Old_3/General.Ntp"));
            QVERIFY(QFileInfo::exists(app + "/UnZip/Draft1234567.packing"));
        }
        // Once the first firmware has ended, a fresh start removes what the second one left.
        CDiyFirmware next(app);
        next.claimWorkFolders();
        QTRY_VERIFY(QDir(app + "/UnZip").isEmpty());
        QVERIFY(!QFileInfo::exists(app + "/Produce/Old_3"));
    }

    void anArchiveThatIsNoZipGivesItsCode()
    {
        CDiyFirmware firmware(m_strApp);
        QVERIFY(writeFile(path("packages/broken.zip"), "not a zip"));
        Json::Value answer(Json::objectValue);
        unpackChosenProgram(firmware, path("packages/broken.zip"), 3, answer);
        // 300003 for an archive that does not open as a zip.
        QCOMPARE(answer["Ret"].asInt(), 300003);
        // Nothing is looked up for a program that has no custom folder.
        QCOMPARE(firmware.getMultiLanguage(3), QString());
        // The same answer object is reused; an empty path sets Ret to 300030.
        unpackChosenProgram(firmware, QString(), 3, answer);
        QCOMPARE(answer["Ret"].asInt(), 300030);
    }

    void aFailedUnpackLeavesOtherSessionsWork()
    {
        CDiyFirmware firmware(m_strApp);
        QCOMPARE(pick(firmware, SampleProgram::dvr(), 1)["Ret"].asInt(), 100);
        SampleProgram broken = SampleProgram::dvr();
        broken.installDesc.clear();
        // An empty InstallDesc fails session 2 with 300004.
        QCOMPARE(pick(firmware, broken, 2)["Ret"].asInt(), 300004);
        // The cleanup after session 2's failure leaves session 1's folders as they were.
        QVERIFY(QFileInfo::exists(m_strApp + "/UnZip/General_DVR_1/Program/InstallDesc"));
        QVERIFY(!QFileInfo::exists(m_strApp + "/UnZip/General_DVR_2"));
    }

    void aNewPickStartsFromAClearedRecord()
    {
        CDiyFirmware firmware(m_strApp);
        QCOMPARE(pick(firmware, SampleProgram::dvr(), 4)["Ret"].asInt(), 100);
        QVERIFY(QFileInfo::exists(m_strApp + "/Produce/General_DVR_4/General.Location"));
        SampleProgram ipc = SampleProgram::ipc();
        // With no logo tree, BootLogo has to come back empty instead of keeping the DVR's logo.
        ipc.logoTree.clear();
        const Json::Value answer = pick(firmware, ipc, 4, "Other_IPC.zip");
        QCOMPARE(answer["Ret"].asInt(), 100);
        QCOMPARE(text(answer["BootLogo"]), QString());
        QVERIFY(!QFileInfo::exists(m_strApp + "/UnZip/General_DVR_4"));
        QVERIFY(!QFileInfo::exists(m_strApp + "/Produce/General_DVR_4"));
        DIY_FIRMWARE_INFO info;
        QCOMPARE(firmware.getSessionInfo(4, info), 100);
        // 0 is the IPC device type, as the FirmwareInfo rows below show.
        QCOMPARE(info.nDevType, 0);
        QVERIFY(!info.stPartInfo[2].bValid); // the DVR's third partition is not kept
    }

    void deviceDataFromFirmwareInfo_data()
    {
        QTest::addColumn<QByteArray>("firmwareInfo");
        QTest::addColumn<QString>("hardware");
        QTest::addColumn<QString>("firmName");
        QTest::addColumn<int>("devType");
        QTest::addColumn<int>("channels");
        // The rows show the rules. A firm name with IPC in it gives type 0 and one channel.
        // Otherwise QRX, QRY and QRZ in the hardware give types 1, 2 and 3, and the channel count
        // is read from the hardware name, with 0 where it has no dash or no number.
        QTest::newRow("IPC") << QByteArray("NET_UPGRADE_FILE=Cam_IPC.bin\n") << "ABC_QRX04H-V2"
                             << "Cam_IPC.bin" << 0 << 1;
        QTest::newRow("DVR") << QByteArray("A=1\nNET_UPGRADE_FILE=Rec.bin\n") << "ABC_QRX04H-V2"
                             << "Rec.bin" << 1 << 4;
        QTest::newRow("NVR without dash") << QByteArray("NET_UPGRADE_FILE=Rec.bin\n") << "ABC_QRY16"
                                          << "Rec.bin" << 2 << 0;
        QTest::newRow("QRZ") << QByteArray("NET_UPGRADE_FILE=Rec.bin\n") << "X_QRZ32A-A"
                             << "Rec.bin" << 3 << 32;
        // NET_UPGRADE_FILE is only taken from a line that ends in a line feed, so here the firm
        // name stays empty.
        QTest::newRow("last line without line feed")
            << QByteArray("A=1\nNET_UPGRADE_FILE=Cam_IPC.bin") << "ABC_QRX08H-V2"
            << "" << 1 << 8;
        // Only the line feed ends the value, so a carriage return before it stays part of the
        // name.
        QTest::newRow("carriage return stays") << QByteArray("NET_UPGRADE_FILE=Cam_IPC\r\n") << "H"
                                               << "Cam_IPC\r" << 0 << 1;
        QTest::newRow("channel text not a number")
            << QByteArray("NET_UPGRADE_FILE=R\n") << "QRXab_-1"
            << "R" << 1 << 0;
    }

    void deviceDataFromFirmwareInfo()
    {
        QFETCH(QByteArray, firmwareInfo);
        QFETCH(QString, hardware);
        QFETCH(QString, firmName);
        QFETCH(int, devType);
        QFETCH(int, channels);
        CDiyFirmware firmware(m_strApp);
        // getDevInfoFormCustom fills the session's existing record, made here with the row's
        // hardware.
        addRecord(firmware, 5, hardware);
        const QString custom = path("custom_info");
        // Every row writes its own FirmwareInfo into the same folder.
        QDir(custom).removeRecursively();
        QVERIFY(writeTree(custom, {{"FirmwareInfo", firmwareInfo}}));
        QCOMPARE(firmware.getDevInfoFormCustom(custom, 5), 100);
        DIY_FIRMWARE_INFO info;
        QCOMPARE(firmware.getSessionInfo(5, info), 100);
        QCOMPARE(info.szFirmName, firmName);
        QCOMPARE(info.nDevType, devType);
        QCOMPARE(info.nChannel, channels);
        QCOMPARE(info.szCustomPath, custom);
    }

    void buildTimeOfRecorders_data()
    {
        QTest::addColumn<QByteArray>("buildTime");
        QTest::addColumn<QString>("expected");
        // The build time is what follows the first colon up to the next line feed, spaces kept.
        QTest::newRow("line") << QByteArray("Time:2024\nmore:x\n") << "2024";
        QTest::newRow("no line feed") << QByteArray("Time: 1 2") << " 1 2";
        QTest::newRow("line feed before colon") << QByteArray("x\nTime:3") << "3";
        QTest::newRow("no colon") << QByteArray("2024\n") << "";
    }

    void buildTimeOfRecorders()
    {
        QFETCH(QByteArray, buildTime);
        QFETCH(QString, expected);
        CDiyFirmware firmware(m_strApp);
        // QRX hardware makes the record a recorder's, for which the build time is read.
        addRecord(firmware, 6, "ABC_QRX04H-V2");
        const QString custom = path("custom_time");
        QDir(custom).removeRecursively();
        QVERIFY(writeTree(custom, {{"FirmwareInfo", "NET_UPGRADE_FILE=R.bin\n"},
                                   {"tq_version/buildtime", buildTime}}));
        QCOMPARE(firmware.getDevInfoFormCustom(custom, 6), 100);
        DIY_FIRMWARE_INFO info;
        QCOMPARE(firmware.getSessionInfo(6, info), 100);
        QCOMPARE(info.szBuildTime, expected);
    }

    // The image chose the tree's links, devices, pipes, set-id bits, read-only folders and
    // folders and files that anybody may write (a root file system's "tmp"); what the
    // customiser works on holds none of them, nobody but its user may put anything into it,
    // and it goes away whole.
    void unpackedSquashfsTreesAreTamed()
    {
        CDiyFirmware firmware(m_strApp);
        const QString tree = path("hostile_tree");
        QVERIFY(writeTree(tree, {{"ostrel.jpg", "picture"}, {"sub/file", "x"}, {"tmp/f", "y"}}));
        // mksquashfs -p adds entries by pseudo definition: a read-only root and sub, a set-uid
        // file, and a world-writable sticky tmp. It also adds links to /etc/passwd and /etc, a
        // pipe and a character device, and every entry is owned by uid 4321.
        QVERIFY(FirmwareFixtures::run("mksquashfs", {tree,
                                                     path("hostile.squashfs"),
                                                     "-noappend",
                                                     "-quiet",
                                                     "-no-progress",
                                                     "-root-mode",
                                                     "555",
                                                     "-p",
                                                     "sub m 555 0 0",
                                                     "-p",
                                                     "sub/file m 4755 0 0",
                                                     "-p",
                                                     "tmp m 1777 0 0",
                                                     "-p",
                                                     "tmp/f m 666 0 0",
                                                     "-p",
                                                     "passwd s 777 0 0 /etc/passwd",
                                                     "-p",
                                                     "sub/etc s 777 0 0 /etc",
                                                     "-p",
                                                     "pipe i 666 0 0 f",
                                                     "-p",
                                                     "null c 666 0 0 1 3",
                                                     "-force-uid",
                                                     "4321"}));
        const QString root = path("hostile_root");
        QCOMPARE(firmware.makeUnsquashfs(path("hostile.squashfs"), root), 100);
        QCOMPARE(readFile(root + "/ostrel.jpg"), QByteArray("picture"));
        QCOMPARE(readFile(root + "/sub/file"), QByteArray("x"));
        QStringList kept;
        // The links, the pipe and the device are gone altogether, not kept as plain files, as the
        // exact list of names shows.
        for (const QFileInfo& entry : treeOf(root)) {
            kept << QDir(root).relativeFilePath(entry.filePath());
            QVERIFY2(entry.isFile() || entry.isDir(), qPrintable(entry.filePath()));
            QVERIFY2(!entry.isSymLink(), qPrintable(entry.filePath()));
            QVERIFY(entry.permissions() & QFile::WriteOwner);
            QVERIFY2(!(entry.permissions() & (QFile::WriteGroup | QFile::WriteOther)),
                     qPrintable(entry.filePath()));
            QCOMPARE(entry.ownerId(), uint(geteuid()));
        }
        kept.sort();
        QCOMPARE(kept, QStringList({"ostrel.jpg", "sub", "sub/file", "tmp", "tmp/f"}));
        // lstat, since QFile permissions do not show the set-id bits.
        struct stat status;
        QCOMPARE(lstat(QFile::encodeName(root + "/sub/file").constData(), &status), 0);
        QCOMPARE(status.st_mode & (S_ISUID | S_ISGID), mode_t(0));

        QVERIFY(CDiyFirmware::removeDirectory(root));
        QVERIFY(!QFileInfo::exists(root));
        // Removing a folder that is already gone still counts as success.
        QVERIFY(CDiyFirmware::removeDirectory(root));
    }

    // Folders the image made read-only go with the session, and with a stale folder of the
    // same name that an earlier run left (session ids start at 1 with every run).
    void workFoldersGoEvenWhenReadOnly()
    {
        const QString unzip = m_strApp + "/UnZip/General_DVR_5";
        const QString produce = m_strApp + "/Produce/General_DVR_5";
        // Stale folders under the very names session 5 will use, each holding a folder the owner
        // may not write into.
        for (const QString& stale : {unzip, produce}) {
            QVERIFY(writeFile(stale + "/locked/old", "stale"));
            QVERIFY(QFile::setPermissions(stale + "/locked", QFile::ReadOwner | QFile::ExeOwner));
        }
        SampleProgram program = SampleProgram::dvr();
        // The custom partition comes as squashfs too, so its tree unpacks read-only as these
        // options make it.
        program.customOnSquashfs = true;
        program.customSquashfsOptions =
            QStringList{"-root-mode", "555", "-p", "CustomConfig m 555 0 0"};
        program.logoSquashfsOptions = QStringList{"-root-mode", "555"};

        CDiyFirmware firmware(m_strApp);
        const Json::Value answer = pick(firmware, program, 5);
        QCOMPARE(answer["Ret"].asInt(), 100);
        QVERIFY(!QFileInfo::exists(unzip + "/locked"));
        QVERIFY(!QFileInfo::exists(produce + "/locked"));
        QVERIFY(QFileInfo(unzip + "/custom-x/root/CustomConfig/General.custom").isFile());

        firmware.releaseSession(5);
        QTRY_VERIFY(!QFileInfo::exists(unzip) && !QFileInfo::exists(produce));
    }

    void squashfsToolFailuresAreFailures_data()
    {
        QTest::addColumn<QString>("script"); // null: no unsquashfs at all
        QTest::addColumn<int>("code");
        // The step's time: short where the tool never ends, ample where it must finish on a
        // busy machine.
        QTest::addColumn<int>("stepMs");
        // A missing tool, an error exit and a killed tool all give 300012.
        QTest::newRow("missing") << QString() << 300012 << 30000;
        QTest::newRow("fatal error") << "echo failed >&2; exit 1\n" << 300012 << 30000;
        QTest::newRow("crash") << "kill -9 $$\n" << 300012 << 30000;
        // Records its pid beside itself, then sleeps long past the 500 ms step limit, so the step
        // has to end the tool.
        QTest::newRow("never ends") << "echo $$ > \"$(dirname \"$0\")/pid\"; exec sleep 600\n"
                                    << 300012 << 500;
        // 2: errors it went on after, such as devices an ordinary user may not make.
        QTest::newRow("errors it went on after") << "/usr/bin/unsquashfs \"$@\"; exit 2\n"
                                                 << 100 << 30000;
    }

    void squashfsToolFailuresAreFailures()
    {
        QFETCH(QString, script);
        QFETCH(int, code);
        QFETCH(int, stepMs);
        // A one-file squashfs made with the real mksquashfs, before the fake tool may take PATH
        // away.
        QVERIFY(writeTree(path("plain"), {{"file", "x"}}));
        QVERIFY(FirmwareFixtures::run("mksquashfs", {path("plain"), path("plain.squashfs"),
                                                     "-noappend", "-quiet", "-no-progress"}));
        // Rows share the target folder, so an earlier row's tree must not count.
        QDir(path("plain_root")).removeRecursively();
        CDiyFirmware firmware(m_strApp);
        firmware.setStepTimeLimit(stepMs);
        int rc = 0;
        {
            // Scoped, so PATH comes back before the result is checked.
            const FakeSquashfsTool tool(script);
            rc = firmware.makeUnsquashfs(path("plain.squashfs"), path("plain_root"));
            // Only the never-ending row's script writes a pid file.
            const QByteArray pid = readFile(tool.filePath("pid")).trimmed();
            if (!pid.isEmpty()) // a tool that ran out of time was ended
                QCOMPARE(::kill(pid_t(pid.toInt()), 0), -1);
        }
        QCOMPARE(rc, code);
        // The tree is there exactly when the step succeeded.
        QCOMPARE(QFileInfo::exists(path("plain_root/file")), code == 100);
    }

    void customFolderFoundWithoutACustomPartition()
    {
        CDiyFirmware firmware(m_strApp);
        const DIY_FIRMWARE_INFO info = addRecord(firmware, 11, "H");
        // A partition whose CustomConfig lies under mnt/custom, in a partition that is not named
        // custom-x.
        QVERIFY(writeTree(info.szUnZipPath + "/user-x/root/mnt/custom/CustomConfig",
                          {{"General.custom", "{}"}}));
        QString partName;
        QCOMPARE(firmware.getCustomConfigDir(11, partName),
                 info.szUnZipPath + "/user-x/root/mnt/custom");
        QCOMPARE(partName, QStringLiteral("user-x"));
        // Once the folder is gone, the lookup gives an empty path.
        QVERIFY(CDiyFirmware::removeDirectory(info.szUnZipPath));
        QCOMPARE(firmware.getCustomConfigDir(11, partName), QString());
    }

    void upgradeCommandsThatRemoveTheConfiguration_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<int>("code");
        // Folders that are /mnt/mtd/Config, contain it or lead to it once the path is normalised,
        // doubled slashes, "." and ".." included.
        for (const char* folder :
             {"/mnt/mtd/", "/mnt/mtd", "/mnt/mtd/Config/", "/mnt/mtd/Config", "//mnt//mtd/Config",
              "/mnt/./mtd/", "/mnt/mtd/../mtd/Config", "/mnt", "/mnt/", "/"})
            QTest::newRow(folder) << "RemoveDir" << folder << 300033;
        // A subfolder of Config, a name that only starts alike, another folder and a relative path
        // are all allowed.
        for (const char* folder : {"/mnt/mtd/Config/Cache", "/mnt/mtdx", "/var/tmp", "mnt/mtd"})
            QTest::newRow(folder) << "RemoveDir" << folder << 100;
        // Only RemoveDir is checked; any other command passes whatever its folder.
        QTest::newRow("other command") << "Burn"
                                       << "/mnt/mtd/" << 100;
    }

    void upgradeCommandsThatRemoveTheConfiguration()
    {
        QFETCH(QString, command);
        QFETCH(QString, folder);
        QFETCH(int, code);
        Json::Value entry(Json::objectValue);
        entry["Command"] = command.toStdString();
        entry["DirName"] = folder.toStdString();
        Json::Value installDesc(Json::objectValue);
        // append on a missing member makes it an array.
        installDesc["UpgradeCommand"].append(entry);
        CDiyFirmware firmware(m_strApp);
        // Only UpgradeCommand is given, since this check reads nothing else of InstallDesc.
        QCOMPARE(firmware.confirmProgramUpall(1, installDesc), code);
    }

    void recordStore()
    {
        CDiyFirmware firmware(m_strApp);
        DIY_FIRMWARE_INFO info;
        // Every accessor gives 300001 for a session with no record.
        QCOMPARE(firmware.getSessionInfo(1, info), 300001);
        QCOMPARE(firmware.setSessionInfo(1, info), 300001);
        QCOMPARE(firmware.removeSessionInfo(1), 300001);
        auto added = std::make_unique<DIY_FIRMWARE_INFO>();
        added->szHardware = "H";
        // addSessionInfo sets nSessionID from the id it is given, as the next check shows.
        QCOMPARE(firmware.addSessionInfo(1, std::move(added)), 100);
        QCOMPARE(firmware.getSessionInfo(1, info), 100);
        QCOMPARE(info.nSessionID, 1);
        info.nChannel = 16;
        // setSessionInfo writes the changed copy back into the stored record.
        QCOMPARE(firmware.setSessionInfo(1, info), 100);
        DIY_FIRMWARE_INFO again;
        QCOMPARE(firmware.getSessionInfo(1, again), 100);
        QCOMPARE(again.nChannel, 16);
        // clearSessionInfo drops every record, so session 1 is unknown again.
        QCOMPARE(firmware.clearSessionInfo(), 100);
        QCOMPARE(firmware.getSessionInfo(1, again), 300001);
    }
};

// A main with a QCoreApplication only, since nothing here needs a display.
QTEST_GUILESS_MAIN(TestDiyUnpack)
#include "tst_diyunpack.moc"
