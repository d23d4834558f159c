/*
 * Tests how CDiyFirmware handles replacement logos and the parts of a program they touch. The
 * cases cover the per-type format, size and dimension checks with their time limit, copying a logo
 * into a session's produce folder within its bounds, reading the logo area from a custom
 * ProductDefinition, checking the web partition's plugin version, and copying the program's own
 * boot logo. Sessions come from addSession, which registers a DIY_FIRMWARE_INFO whose folders lie
 * in the shared temporary folder. setPartitions then edits that record through a getSessionInfo /
 * setSessionInfo round trip. Each test writes fixture files, calls one firmware method and
 * compares its return code and the files it leaves.
 */
#include <sys/stat.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include "DiyFixtures.h"
#include "FirmwareFixtures.h"
#include "GifBuilder.h"
#include "host/core/CLogWriter.h"
#include "host/firmware/CDiyFirmware.h"

using namespace DiyFixtures;

namespace {

// A small valid JPEG grown to exactly `size` bytes: decoders stop at its end marker.
QByteArray jpegOfSize(int size)
{
    QByteArray picture = makePicture(80, 60, QStringLiteral("jpg"));
    // Pads with zero bytes up to the requested length, so rows such as 120000 and 120001 bytes
    // differ only in size and the size check alone decides between them.
    return picture + QByteArray(size - picture.size(), '\0');
}

} // namespace

// Replacement logos: their checks and where they go; the program's logo area and web part.
class TestDiyLogo : public QObject
{
    Q_OBJECT

private:
    // One temporary folder for the whole test case: every fixture, session folder and log lands
    // below it, and QTemporaryDir removes it when the object is destroyed.
    QTemporaryDir m_dir;
    // Never reset between test functions, so each addSession call gets a new number and new
    // folders, e.g. UnZip/p_1, then UnZip/p_2.
    int m_nSession = 0;

    QString path(const QString& relative) const { return m_dir.filePath(relative); }

    // Returns the new session number and hands the caller a copy of the registered record through
    // info, so tests can build paths after ownership has moved to the firmware.
    int addSession(CDiyFirmware& firmware, DIY_FIRMWARE_INFO& info, int devType = DIY_DEV_DVR)
    {
        const int session = ++m_nSession;
        auto record = std::make_unique<DIY_FIRMWARE_INFO>();
        record->nDevType = devType;
        record->szUnZipPath = path(QStringLiteral("UnZip/p_%1").arg(session));
        record->szCustomPath = path(QStringLiteral("custom_%1").arg(session));
        record->szProducePath = path(QStringLiteral("Produce/p_%1").arg(session));
        // The copy must be taken before the std::move below, since record is empty once
        // addSessionInfo owns it.
        info = *record;
        firmware.addSessionInfo(session, std::move(record));
        return session;
    }

    // Records the partitions `names` with roots below the unpack folder.
    void setPartitions(CDiyFirmware& firmware, int session, const QStringList& names)
    {
        DIY_FIRMWARE_INFO info;
        // Edits a copy and writes it back. Only the first names.size() slots are touched. The root
        // is cut at the first dot, so "web-x.cramfs.img" gets UnZip/p_N/web-x/root.
        firmware.getSessionInfo(session, info);
        for (int i = 0; i < names.size(); ++i) {
            DIY_PART_INFO& part = info.stPartInfo[size_t(i)];
            part.bValid = true;
            part.szImageName = names[i];
            part.szRootPath =
                info.szUnZipPath + "/" + names[i].left(names[i].indexOf('.')) + "/root";
        }
        firmware.setSessionInfo(session, info);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // Set before any CDiyFirmware exists, so whatever the firmware logs stays inside the
        // temporary folder.
        CLogWriter::getInstance()->setLogRoot(path("Log"), LOG_PURGE_NONE);
    }

    // Per logoType: 0 and 1 are JPEGs with dimension and byte limits, 2 and 3 GIFs, 4 and 5 PNGs
    // with dimension rules. 7 and -1 are checked not at all, and each type has its own failure
    // code for a wrong format.
    void logoChecks_data()
    {
        QTest::addColumn<QByteArray>("picture");
        QTest::addColumn<int>("logoType");
        QTest::addColumn<int>("result");
        const QByteArray bootSize = makePicture(800, 600, "jpg");
        const QByteArray junk = "not a picture at all";
        QTest::newRow("boot 800x600") << bootSize << 0 << 1;
        // The limits are inclusive, whatever width the decoder reports (801 reads as 800).
        QTest::newRow("boot 801x600") << makePicture(801, 600, "jpg") << 0 << 300025;
        QTest::newRow("close 801x1") << makePicture(801, 1, "jpg") << 1 << 300025;
        QTest::newRow("boot 1x1") << makePicture(1, 1, "jpg") << 0 << 1;
        QTest::newRow("boot 802x600") << makePicture(802, 600, "jpg") << 0 << 300025;
        QTest::newRow("boot 800x601") << makePicture(800, 601, "jpg") << 0 << 300025;
        // 120000 bytes is the last accepted boot size and 122880 the last close size; one more
        // byte gives 300023 for both.
        QTest::newRow("boot of 120000 bytes") << jpegOfSize(120000) << 0 << 1;
        QTest::newRow("boot of 120001 bytes") << jpegOfSize(120001) << 0 << 300023;
        QTest::newRow("boot not JPEG") << junk << 0 << 300024;
        QTest::newRow("close of 122880 bytes") << jpegOfSize(122880) << 1 << 1;
        QTest::newRow("close of 122881 bytes") << jpegOfSize(122881) << 1 << 300023;
        QTest::newRow("close not JPEG") << junk << 1 << 300027;
        QTest::newRow("close 900x600") << makePicture(900, 600, "jpg") << 1 << 300025;
        QTest::newRow("video loss") << makePicture(40, 30, "gif") << 2 << 1;
        QTest::newRow("video loss not GIF") << junk << 2 << 300026;
        QTest::newRow("video blind") << makePicture(40, 30, "gif") << 3 << 1;
        QTest::newRow("video blind not GIF") << junk << 3 << 300028;
        QTest::newRow("login logo 417x223") << makePicture(417, 223, "png") << 4 << 1;
        QTest::newRow("login logo 417x50") << makePicture(417, 50, "png") << 4 << 1;
        QTest::newRow("login logo 100x223") << makePicture(100, 223, "png") << 4 << 1;
        QTest::newRow("login logo 416x222") << makePicture(416, 222, "png") << 4 << 300032;
        QTest::newRow("login logo not PNG") << junk << 4 << 300031;
        QTest::newRow("web logo 200x50") << makePicture(200, 50, "png") << 5 << 1;
        QTest::newRow("web logo 100x100") << makePicture(100, 100, "png") << 5 << 300032;
        QTest::newRow("type 7 takes anything") << junk << 7 << 1;
        QTest::newRow("type -1 takes anything") << junk << -1 << 1;
    }

    void logoChecks()
    {
        QFETCH(QByteArray, picture);
        QFETCH(int, logoType);
        QFETCH(int, result);
        // Keeps an empty fixture, for instance a failed encode, from passing as the junk rows do.
        QVERIFY(!picture.isEmpty());
        // Every row overwrites the same file, so the checked picture is always this row's.
        QVERIFY(writeFile(path("logo.pic"), picture));
        // Called with two arguments, so this uses the default time limit; the slow-picture test
        // passes an explicit one.
        QCOMPARE(CDiyFirmware::checkLogoFormat(path("logo.pic"), logoType), result);
    }

    // A picture that takes longer to decode than a logo check may is refused as one that cannot
    // be decoded, once the check's time is up: a GIF of 1 MB of the slowest frames would take
    // a minute, a JPEG of 2048 x 2048 a tenth of a second.
    void checksThatOutlastTheirTimeAreRefused_data()
    {
        QTest::addColumn<QByteArray>("picture");
        QTest::addColumn<int>("logoType");
        QTest::addColumn<int>("result");
        // 4096 x 4096 frames filling 1 << 20 bytes, i.e. 1 MB.
        const QByteArray slowGif = GifBuilder().slowFrames(4096, 4096, 1 << 20).bytes();
        QTest::newRow("video loss") << slowGif << 2 << 300026;
        QTest::newRow("video blind") << slowGif << 3 << 300028;
        QByteArray largeJpeg; // small enough for either JPEG logo
        // The encoder's output is captured into largeJpeg. If it produced nothing, the guard in
        // the test body fails the row instead of checking an empty file.
        FirmwareFixtures::run(QStringLiteral("/usr/bin/convert"),
                              {"-size", "2048x2048", "xc:red", "jpg:-"}, &largeJpeg);
        QTest::newRow("boot") << largeJpeg << 0 << 300024;
        QTest::newRow("close") << largeJpeg << 1 << 300027;
    }

    void checksThatOutlastTheirTimeAreRefused()
    {
        QFETCH(QByteArray, picture);
        QFETCH(int, logoType);
        QFETCH(int, result);
        // JPEG rows must stay within 120000 bytes, so their refusal can only come from the time
        // limit and not the size check; GIF rows have no such bound.
        QVERIFY(!picture.isEmpty() && (logoType > 1 || picture.size() <= 120000));
        QVERIFY(writeFile(path("slow.pic"), picture));
        CDiyFirmware firmware(path("app"));
        // The limit is set on a firmware object but read back through logoCheckLimit() and passed
        // to the static check explicitly.
        firmware.setLogoCheckTimeLimit(1);
        QElapsedTimer timer;
        timer.start();
        QCOMPARE(
            CDiyFirmware::checkLogoFormat(path("slow.pic"), logoType, firmware.logoCheckLimit()),
            result);
        // 5000 ms leaves room for slow machines yet is far below the minute a full decode of the
        // GIF would take; the elapsed time is printed on failure.
        QVERIFY2(timer.elapsed() < 5000, qPrintable(QString::number(timer.elapsed())));
    }

    void logosGoToTheirPlaces_data()
    {
        QTest::addColumn<int>("logoType");
        QTest::addColumn<QString>("target");
        // Destinations relative to the session's produce folder, spelled exactly as the firmware
        // writes them.
        QTest::newRow("boot") << 0 << "logo/ostrel.jpg";
        QTest::newRow("close") << 1 << "logo/Colse/close.jpg";
        QTest::newRow("video loss") << 2 << "logo/VideoLoss/videoLoss.gif";
        QTest::newRow("video blind") << 3 << "logo/VideoBlank/blind.gif";
        QTest::newRow("login") << 4 << "webLogo/LoginTopLogo.png";
        QTest::newRow("web") << 5 << "webLogo/logo.png";
    }

    void logosGoToTheirPlaces()
    {
        QFETCH(int, logoType);
        QFETCH(QString, target);
        CDiyFirmware firmware(path("app"));
        DIY_FIRMWARE_INFO info;
        const int session = addSession(firmware, info);
        const QString destination = info.szProducePath + "/" + target;
        // An earlier file stands there first, so the test proves the logo is replaced and not
        // merely created.
        QVERIFY(writeFile(destination, "old picture"));
        QVERIFY(writeFile(path("new.pic"), "new picture"));
        // The content is not a picture at all: dealWithLogo copies without checking the format and
        // answers 100 on success.
        QCOMPARE(firmware.dealWithLogo(path("new.pic"), logoType, session), 100);
        QCOMPARE(readFile(destination), QByteArray("new picture"));
    }

    void logoCopyFailures()
    {
        CDiyFirmware firmware(path("app"));
        DIY_FIRMWARE_INFO info;
        const int session = addSession(firmware, info);
        QVERIFY(writeFile(path("new.pic"), "new picture"));
        // Type 7 passes checkLogoFormat but has no destination here, yet the logo folder is still
        // created.
        QCOMPARE(firmware.dealWithLogo(path("new.pic"), 7, session), 300029);
        QVERIFY(QFileInfo(info.szProducePath + "/logo").isDir());
        QCOMPARE(firmware.dealWithLogo(path("missing.pic"), 0, session), 300029);
        // A missing source leaves no file at the boot logo's place.
        QVERIFY(!QFileInfo::exists(info.szProducePath + "/logo/ostrel.jpg"));
        // A pipe nobody writes is no picture: refused at once, the earlier logo kept.
        QVERIFY(writeFile(info.szProducePath + "/logo/ostrel.jpg", "earlier logo"));
        // Opening this pipe for reading would wait for a writer; the test would hang if
        // dealWithLogo opened it before checking what kind of file it is.
        QCOMPARE(::mkfifo(QFile::encodeName(path("pipe.pic")).constData(), 0600), 0);
        // Type 0 has an earlier logo to keep, type 2 has none, so nothing may be created at all.
        for (int logoType : {0, 2})
            QCOMPARE(firmware.dealWithLogo(path("pipe.pic"), logoType, session), 300029);
        QCOMPARE(readFile(info.szProducePath + "/logo/ostrel.jpg"), QByteArray("earlier logo"));
        QVERIFY(!QFileInfo::exists(info.szProducePath + "/logo/VideoLoss/videoLoss.gif"));
        // A session number never registered is refused with 300001 before any copying.
        QCOMPARE(firmware.dealWithLogo(path("new.pic"), 0, session + 100), 300001);
    }

    // A logo copy is bounded like the rest of the work: a file larger than the work may write is
    // refused by its size (a sparse one costs nothing to make, its copy would fill the disk),
    // and a copy out of time or stopped ends. Each keeps the earlier logo and leaves no copy.
    void logoCopiesAreBounded_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<int>("stepMs");
        QTest::addColumn<bool>("stop");
        QTest::addColumn<int>("result");
        // Rows: 64 KiB within the budget; a 3 GiB (3 << 30) sparse file beyond it; a step limit of
        // 0 ms; and a stop requested before the copy.
        QTest::newRow("within the bounds") << qint64(64 * 1024) << 60000 << false << 100;
        QTest::newRow("sparse, larger than the budget")
            << (qint64(3) << 30) << 60000 << false << 300029;
        QTest::newRow("out of time") << qint64(64 * 1024) << 0 << false << 300029;
        QTest::newRow("stopped") << qint64(64 * 1024) << 60000 << true << 300029;
    }

    void logoCopiesAreBounded()
    {
        QFETCH(qint64, size);
        QFETCH(int, stepMs);
        QFETCH(bool, stop);
        QFETCH(int, result);
        CDiyFirmware firmware(path("app"));
        // Small limits, so the 64 KiB rows fit the budget while the 3 GiB row exceeds it.
        firmware.setUnpackLimits(1 << 20, 100);
        firmware.setStepTimeLimit(stepMs);
        if (stop)
            QVERIFY(firmware.sessionWork().stop(0));
        DIY_FIRMWARE_INFO info;
        const int session = addSession(firmware, info);
        const QString target = info.szProducePath + "/webLogo/LoginTopLogo.png";
        QVERIFY(writeFile(target, "earlier logo"));
        QFile logo(path("large.png"));
        QVERIFY(logo.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QVERIFY(logo.write(makePicture(417, 223, "png")) > 0);
        // Growing the file past the PNG adds a hole, not written data, so a 3 GiB row costs almost
        // nothing on disk while its head still decodes as a PNG.
        QVERIFY(logo.resize(size));
        logo.close();

        QCOMPARE(firmware.dealWithLogo(logo.fileName(), 4, session), result);
        // 12 is the length of "earlier logo": every failing row must leave the earlier file
        // untouched.
        QCOMPARE(QFileInfo(target).size(), result == 100 ? size : qint64(12));
        // Hidden files are listed too, so a partial copy left beside the logo under any name fails
        // this check.
        QCOMPARE(QDir(info.szProducePath + "/webLogo").entryList(QDir::Files | QDir::Hidden),
                 QStringList{"LoginTopLogo.png"});
        // Every row reuses this name, and removing it keeps the sparse file from outliving its
        // row.
        QFile::remove(logo.fileName());
    }

    void logoAreaOfRecorders_data()
    {
        QTest::addColumn<int>("devType");
        QTest::addColumn<QString>("partName");
        QTest::addColumn<QByteArray>("definition");
        QTest::addColumn<QByteArray>("installDesc");
        QTest::addColumn<int>("partitions");
        QTest::addColumn<int>("result");
        const QByteArray good = json(
            "{'LogoPartType': 'squashfs', 'LogoArea': {'Begin': '0x40000', 'End': '0x80000'}}");
        const QByteArray desc = json("{'UpgradeCommand': [{'FileName': 'logo-x.img'}]}");
        // devType 1 and 2 are the recorder rows (DVR, NVR); 0 is IPC, which succeeds without any
        // definition file.
        QTest::newRow("DVR") << 1 << "custom-x" << good << desc << 3 << 100;
        QTest::newRow("NVR") << 2 << "custom-x" << good << desc << 3 << 100;
        QTest::newRow("no partition name") << 1 << "" << good << desc << 3 << 300017;
        QTest::newRow("IPC needs no area") << 0 << "custom-x" << QByteArray() << desc << 3 << 100;
        QTest::newRow("no definition") << 1 << "custom-x" << QByteArray() << desc << 3 << 300016;
        QTest::newRow("definition not JSON")
            << 1 << "custom-x" << QByteArray("{") << desc << 3 << 300002;
        QTest::newRow("no partition type")
            << 1 << "custom-x" << json("{'LogoArea': {'Begin': '0x1', 'End': '0x2'}}") << desc << 3
            << 300018;
        QTest::newRow("area from 0")
            << 1 << "custom-x"
            << json("{'LogoPartType': 'x', 'LogoArea': {'Begin': '0x0', 'End': '0x10000'}}") << desc
            << 3 << 300019;
        QTest::newRow("area ends before it begins")
            << 1 << "custom-x"
            << json("{'LogoPartType': 'x', 'LogoArea': {'Begin': '0x10', 'End': '0x8'}}") << desc
            << 3 << 300019;
        QTest::newRow("area not hexadecimal")
            << 1 << "custom-x"
            << json("{'LogoPartType': 'x', 'LogoArea': {'Begin': '16', 'End': '0x80'}}") << desc
            << 3 << 300019;
        QTest::newRow("no area") << 1 << "custom-x" << json("{'LogoPartType': 'x'}") << desc << 3
                                 << 300019;
        // Ten partitions are marked valid, and the row expects the same 300019 as a bad logo area.
        QTest::newRow("no free partition slot") << 1 << "custom-x" << good << desc << 10 << 300019;
        QTest::newRow("file name not text")
            << 1 << "custom-x" << good << json("{'UpgradeCommand': [{'FileName': 3}]}") << 3
            << 300002;
    }

    void logoAreaOfRecorders()
    {
        QFETCH(int, devType);
        QFETCH(QString, partName);
        QFETCH(QByteArray, definition);
        QFETCH(QByteArray, installDesc);
        QFETCH(int, partitions);
        QFETCH(int, result);
        CDiyFirmware firmware(path("app"));
        DIY_FIRMWARE_INFO info;
        const int session = addSession(firmware, info, devType);
        QStringList names;
        for (int i = 0; i < partitions; ++i)
            names << QStringLiteral("part%1-x.img").arg(i);
        setPartitions(firmware, session, names);
        // An empty definition means no ProductDefinition file is written, which recorders refuse
        // with 300016.
        if (!definition.isEmpty())
            QVERIFY(writeFile(info.szCustomPath + "/ProductDefinition", definition));
        Json::Value desc;
        // The install description is handed over already parsed; only its FileName values are
        // checked for being text.
        QVERIFY(Json::Reader().parse(installDesc.toStdString(), desc));
        QCOMPARE(firmware.getLogoPartInfoFromCustom(partName, session, desc), result);
    }

    void webPartVersion_data()
    {
        QTest::addColumn<QStringList>("partitions");
        QTest::addColumn<FileTree>("files"); // below the unpack folder
        QTest::addColumn<int>("result");
        const QStringList web = {"web-x.cramfs.img"};
        const auto version = [](const QByteArray& text) {
            return FileTree{{"web-x/root/pluginVersion.js", text}};
        };
        QTest::newRow("sound") << web << version("var version_web=\"2.1.0.3\";\n") << 0;
        QTest::newRow("carriage return") << web << version("var version_web='2.1.0.3';\r\n") << 0;
        QTest::newRow("exactly 2.0.0.0") << web << version("var version_web=\"2.0.0.0\";\n") << 0;
        QTest::newRow("10.0.0.0 is newer")
            << web << version("var version_web=\"10.0.0.0\";\n") << 0;
        QTest::newRow("1.10.0.0 is older")
            << web << version("var version_web=\"1.10.0.0\";\n") << 300036;
        QTest::newRow("2.0 counts the missing parts as 0")
            << web << version("var version_web=\"2.0\";\n") << 0;
        QTest::newRow("not numbers") << web << version("var version_web=\"x.y\";\n") << 300036;
        QTest::newRow("old") << web << version("var version_web=\"1.9.9.9\";\n") << 300036;
        QTest::newRow("no version") << web << version("var other=1;\n") << 300036;
        QTest::newRow("version at the start")
            << web << version("version_web=\"3.0.0.0\";\n") << 300036;
        QTest::newRow("no line feed") << web << version("var version_web=\"3.0.0.0\";") << 300036;
        // An empty file and one over kMaxProgramFileBytes both get 300035, the same code as a
        // missing version file.
        QTest::newRow("empty file") << web << version("") << 300035;
        // kMaxProgramFileBytes spaces after the version line push the file past the limit by that
        // line's length.
        QTest::newRow("too large") << web
                                   << version("var version_web=\"2.1.0.3\";\n" +
                                              QByteArray(int(kMaxProgramFileBytes), ' '))
                                   << 300035;
        QTest::newRow("no version file")
            << web << FileTree{{"web-x/root/index.html", "x"}} << 300035;
        // Here the web-x folder created in the test body still exists, yet the result is 300034:
        // only partitions named in the session are searched.
        QTest::newRow("no web folder") << QStringList{"custom-x.img"} << FileTree{} << 300034;
        // The user partition's web folder is root/web and the romfs partition's is root/mnt/web; a
        // web folder without the version file directly inside counts as missing.
        QTest::newRow("web folder of the user partition")
            << QStringList{"user-x.img"}
            << FileTree{{"user-x/root/web/pluginVersion.js", "x version_web=2.2.0.0;\n"}} << 0;
        QTest::newRow("empty web folder of the user partition")
            << QStringList{"user-x.img"} << FileTree{{"user-x/root/web/sub/file", "x"}} << 300034;
        QTest::newRow("web folder of the romfs partition")
            << QStringList{"romfs-x.img"}
            << FileTree{{"romfs-x/root/mnt/web/pluginVersion.js", "x version_web=2.2.0.0;\n"}} << 0;
    }

    void webPartVersion()
    {
        QFETCH(QStringList, partitions);
        QFETCH(FileTree, files);
        QFETCH(int, result);
        CDiyFirmware firmware(path("app"));
        DIY_FIRMWARE_INFO info;
        const int session = addSession(firmware, info);
        setPartitions(firmware, session, partitions);
        // Created for every row, even where no partition names it, so the "no web folder" row
        // shows that the folder alone does not count.
        QDir().mkpath(info.szUnZipPath + "/web-x/root");
        QVERIFY(writeTree(info.szUnZipPath, files));
        QCOMPARE(firmware.dealProgromWebPart(session), result);
    }

    // The program's boot logo goes to the produce folder; a link in its place is not followed.
    void bootLogoOfTheProgram()
    {
        CDiyFirmware firmware(path("app"));
        DIY_FIRMWARE_INFO info;
        const int session = addSession(firmware, info);
        const QString source = info.szUnZipPath + "/logo-x/root/ostrel.jpg";
        const QString target = info.szProducePath + "/logo/ostrel.jpg";
        // With no source file at all, readPowerOnLogo still answers 100 and copies nothing.
        QCOMPARE(firmware.readPowerOnLogo(session), 100);
        QVERIFY(!QFileInfo::exists(target));

        QVERIFY(writeFile(path("photos/own.jpg"), "a photo of the user's"));
        QVERIFY(QDir().mkpath(info.szUnZipPath + "/logo-x/root"));
        // A link in the source's place is not followed: the call answers 100 and the user's file
        // is not copied.
        QVERIFY(QFile::link(path("photos/own.jpg"), source));
        QCOMPARE(firmware.readPowerOnLogo(session), 100);
        QVERIFY(!QFileInfo::exists(target));

        QVERIFY(QFile::remove(source));
        QVERIFY(writeFile(source, "the program's logo"));
        QCOMPARE(firmware.readPowerOnLogo(session), 100);
        QCOMPARE(readFile(target), QByteArray("the program's logo"));
        // An unknown session number is refused with 300001.
        QCOMPARE(firmware.readPowerOnLogo(session + 100), 300001);
    }
};

// Runs the tests without a GUI application object; the moc include is needed because the Q_OBJECT
// class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestDiyLogo)
#include "tst_diylogo.moc"
