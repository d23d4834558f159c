/*
 * Drives a running Sentamo through its firmware customisation requests the way a page would, and
 * checks the answers, the files written and the work folders left behind. Each test starts its own
 * SentamoRunner, opens PageClient connections on port 54466 and answers every file dialog itself
 * through a ScriptedChooser, so a pick, logo or save request only gets its answer once the test
 * has replied to the chooser call it caused. initTestCase builds the sample programs and pictures
 * once into a temporary folder that all tests share. Several tests put a held unsquashfs on the
 * runner's PATH before starting it, so that an unpack can be paused, observed and released, or the
 * server stopped part way through.
 */
#include <memory>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include "DiyFixtures.h"
#include "FirmwareFixtures.h"
#include "GifBuilder.h"
#include "ScriptedChooser.h"
#include "tests/support/PageClient.h"
#include "tests/support/SentamoRunner.h"

using namespace DiyFixtures;

namespace {

QJsonObject objectOf(const QString& text)
{
    // A parse error gives a null document, and object() of anything but an object is empty, so a
    // malformed answer yields an empty QJsonObject rather than a failure here.
    return QJsonDocument::fromJson(text.toUtf8()).object();
}

QJsonObject objectOf(const QByteArray& text)
{
    return QJsonDocument::fromJson(text).object();
}

// The processor time a process has used so far, in ticks of 10 ms.
qint64 cpuTicks(qint64 pid)
{
    // Reads the kernel's per-process stat line; -1 is returned if the process is gone or the file
    // cannot be read.
    QFile status(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = status.readAll();
    // After the name in brackets: state, then fields 4 to 13, then user and system time.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    // The name is found by its last ')' because a process name may itself contain ')'. After
    // skipping ") ", fields[0] is the state, so fields[11] and fields[12] are the user and system
    // times. For "42 (a) b) S 1 ..." the split starts at "S". A line with 12 or fewer fields after
    // the name gives -1.
    return fields.size() > 12 ? fields[11].toLongLong() + fields[12].toLongLong() : -1;
}

} // namespace

// The page's firmware requests on the running Sentamo, with a stand-in chooser that the test
// answers in place of the user.
class TestDiyRequests : public QObject
{
    Q_OBJECT

private:
    // Holds the sample programs, pictures and gate folders for the whole run; tests running later
    // reuse what earlier ones built, such as Many_DVR.zip.
    QTemporaryDir m_dir;
    // Counts the gate folders made so far, so each call to holdSquashfsTool gets a fresh folder
    // and no leftover "release" or "started" file from another test affects it.
    int m_nGates = 0;

    QString path(const QString& relative) const { return m_dir.filePath(relative); }

    // How long a page with nothing under way waits for an answer; -1 for a wrong answer.
    static qint64 roundTripMs(PageClient& other)
    {
        QElapsedTimer timer;
        timer.start();
        // Request 6 is asked of a page that has picked no program, which in these tests answers
        // 300000; any other Ret means the wrong page or state answered, reported as -1 so the
        // caller can fail on it.
        return ask(other, firmwareRequest(6, "\"other\"")).value("Ret").toInt() == 300000
                   ? timer.elapsed()
                   : -1;
    }

    // Puts an unsquashfs first on Sentamo's PATH that marks "started" in the returned folder
    // and waits there for "release" before it unpacks.
    QString holdSquashfsTool(SentamoRunner& sentamo)
    {
        // The first call gives gate_1, the next gate_2, and so on within one test run.
        const QString folder = path(QStringLiteral("gate_%1").arg(++m_nGates));
        // The script writes its own pid, marks that it started, polls for "release" every 50 ms
        // and then execs the real tool, so the pid written stays the pid of whatever runs in that
        // slot. If "release" already exists, it passes straight through after touching "started".
        writeFile(folder + "/unsquashfs", "#!/bin/sh\n"
                                          "gate=$(dirname \"$0\")\n"
                                          "echo $$ > \"$gate/pid\"\n"
                                          "touch \"$gate/started\"\n"
                                          "while [ ! -e \"$gate/release\" ]; do sleep 0.05; done\n"
                                          "exec /usr/bin/unsquashfs \"$@\"\n");
        // Without the owner execute bit the file could not be run from PATH.
        QFile::setPermissions(folder + "/unsquashfs",
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QProcessEnvironment& environment = sentamo.environment();
        // The tool is found first only if the runner is started after this change, so each test
        // calls this before startWithChooser.
        environment.insert("PATH", folder + ":" + environment.value("PATH"));
        return folder;
    }

    // Picks General_DVR.zip and waits until its unpack reached the held squashfs tool.
    bool pickUntilTheToolHolds(PageClient& page, ScriptedChooser& chooser, const QString& gate,
                               const QByteArray& msgId)
    {
        // The pick's answer is not read here; while the tool is held it arrives only after
        // "release" is written, and the caller reads it with page.next().
        page.send(firmwareRequest(1, msgId));
        const ScriptedChooser::Call pick = chooser.nextCall();
        // Fails if the chooser call could not be answered or if the tool never reached its wait,
        // so a true result means the unpack is held inside the tool.
        return chooser.answer(pick.pid, 0, path("General_DVR.zip").toUtf8()) &&
               waitUntil([&] { return QFileInfo::exists(gate + "/started"); });
    }

    // Many_DVR.zip: a program whose configuration splits into 150,000 items, more than an
    // unpack may write, so its import runs until a bound ends it.
    bool buildManyKeysProgram()
    {
        // Built only once per run; both tests that need it share the same zip.
        if (QFileInfo::exists(path("Many_DVR.zip")))
            return true;
        SampleProgram program = SampleProgram::dvr();
        QByteArray manyKeys = "{";
        // Builds {"k0":1,"k1":1,...,"k149999":1}; only the first key has no comma in front.
        for (int key = 0; key < 150000; ++key)
            manyKeys += QByteArray(key ? "," : "") + "\"k" + QByteArray::number(key) + "\":1";
        program.customTree["CustomConfig/Many.custom"] = manyKeys + "}";
        return program.build(path("work"), path("Many_DVR.zip"));
    }

    static QString diyLog(SentamoRunner& sentamo)
    {
        QString text;
        // Files are read in the order QDir lists them, by name, and joined with nothing between
        // them.
        const QDir folder(sentamo.bin().filePath("Log/Diy"));
        for (const QString& name : folder.entryList(QDir::Files))
            text += QString::fromUtf8(readFile(folder.filePath(name)));
        return text;
    }

private slots:
    void initTestCase()
    {
        // Every later path() call depends on this folder existing.
        QVERIFY(m_dir.isValid());
        QVERIFY(SampleProgram::dvr().build(path("work"), path("General_DVR.zip")));
        SampleProgram broken = SampleProgram::dvr();
        // With its install description removed, this program is the one that is refused when
        // picked (300004 in the tests below).
        broken.installDesc.clear();
        QVERIFY(broken.build(path("work"), path("Broken.zip")));
        QVERIFY(writeFile(path("boot.jpg"), makePicture(640, 480, "jpg")));
        QVERIFY(writeFile(path("square.png"), makePicture(100, 100, "png")));
    }

    void aWholeCustomisation()
    {
        SentamoRunner sentamo;
        ScriptedChooser chooser;
        QVERIFY(startWithChooser(sentamo, chooser));
        PageClient page;
        QVERIFY(page.open(54466));
        const QString app = sentamo.bin().path();

        // Requests before a program was picked.
        QCOMPARE(ask(page, firmwareRequest(5, "\"m5\"")),
                 objectOf(QByteArray("{\"Msg\":201,\"SubMsg\":5,\"MsgID\":\"m5\"}")));
        QCOMPARE(ask(page, firmwareRequest(4, "4", "\"NewVersion\":\"11\"")).value("Ret").toInt(),
                 300001);
        QCOMPARE(ask(page, firmwareRequest(2, "2", "\"Name\":\"Location\"")).value("Ret").toInt(),
                 300002);
        // None of the three requests above opened a dialog.
        QVERIFY(chooser.noNewCall());

        // Pick and unpack.
        page.send(firmwareRequest(1, "{\"any\":[1]}"));
        const ScriptedChooser::Call pick = chooser.nextCall();
        QCOMPARE(pick.arguments, QStringList({"6", "1"}));
        QVERIFY(chooser.answer(pick.pid, 0, path("General_DVR.zip").toUtf8()));
        const QJsonObject unpacked = objectOf(page.next());
        QCOMPARE(unpacked.value("Ret").toInt(), 100);
        QCOMPARE(unpacked.value("MsgID").toObject().value("any").toArray().at(0).toInt(), 1);
        QCOMPARE(unpacked.value("ProgramPath").toString(), path("General_DVR.zip"));
        QCOMPARE(unpacked.value("DevType").toString(), QStringLiteral("DVR"));
        QCOMPARE(unpacked.value("Channel").toInt(), 4);
        QCOMPARE(unpacked.value("Hardware").toString(), QStringLiteral("ABC_QRX04H-V2"));
        QCOMPARE(unpacked.value("FirmName").toString(), QStringLiteral("General_DVR_V4.bin"));
        QCOMPARE(unpacked.value("BuildTime").toString(), QStringLiteral("2024-05-06 07:08:09"));
        QCOMPARE(unpacked.value("DiyVersion").toString(), QStringLiteral("12"));
        QCOMPARE(unpacked.value("WebError").toInt(), 0);
        // Work folders are named after the zip's base name and the session number, which is 1 for
        // the first page of a fresh runner.
        const QString unzip = app + "/UnZip/General_DVR_1";
        const QString produce = app + "/Produce/General_DVR_1";
        QCOMPARE(unpacked.value("DecompressPath").toString(), unzip);
        QCOMPARE(unpacked.value("BootLogo").toString(), produce + "/logo/ostrel.jpg");

        // Configuration items: read, merged, refused.
        QJsonObject item =
            ask(page, firmwareRequest(2, "5", "\"Name\":\"Location\",\"Channel\":0"));
        QCOMPARE(item.value("Ret").toInt(), 100);
        QCOMPARE(item.value("JsonName").toString(), QStringLiteral("Location"));
        QCOMPARE(objectOf(item.value("JsonData").toString()).value("Name").toString(),
                 QStringLiteral("General.Location"));
        // Only part of General.Ntp is written; the read that follows shows the other keys, such as
        // Server, still in the merged item.
        const QByteArray ntp = "\"Name\":\"General.Ntp\",\"JsonData\":{\"Name\":\"General.Ntp\","
                               "\"General.Ntp\":{\"Enable\":false,\"Password\":\"s3cret-pw\"}}";
        // The password is written here so the log check further down can look for it.
        QCOMPARE(ask(page, firmwareRequest(3, "6", ntp)).value("Ret").toInt(), 100);
        item = ask(page, firmwareRequest(2, "7", "\"Name\":\"Ntp\""));
        const QJsonObject merged =
            objectOf(item.value("JsonData").toString()).value("General.Ntp").toObject();
        QCOMPARE(merged.value("Enable").toBool(), false);
        QCOMPARE(merged.value("Server").toString(), QStringLiteral("pool.example"));
        // A name that climbs out of the work folder is refused with 300002 and nothing is created
        // beside the application.
        const QByteArray escape = "\"Name\":\"../../escaped\",\"JsonData\":{\"Name\":\"x\"}";
        QCOMPARE(ask(page, firmwareRequest(3, "8", escape)).value("Ret").toInt(), 300002);
        QVERIFY(!QFileInfo::exists(app + "/escaped"));

        // A recorder keeps its app link beside its logos; null removes it.
        const QString link = produce + "/logo/AppDowloadLink.custom";
        // The link is kept under the logo folder, so it exists there after the write and is gone
        // after the write of null.
        QCOMPARE(ask(page, firmwareRequest(
                               3, "9", "\"Name\":\"AppDowloadLink\",\"JsonData\":{\"Link\":\"x\"}"))
                     .value("Ret")
                     .toInt(),
                 100);
        QVERIFY(QFileInfo::exists(link));
        QCOMPARE(
            ask(page, firmwareRequest(3, "10", "\"Name\":\"AppDowloadLink\",\"JsonData\":null"))
                .value("Ret")
                .toInt(),
            100);
        QVERIFY(!QFileInfo::exists(link));

        const QJsonObject languages = ask(page, firmwareRequest(6, "11"));
        QCOMPARE(languages.value("Ret").toInt(), 100);
        QCOMPARE(languages.value("MultiLanguage").toArray(), QJsonArray({"English", "Russian"}));

        // Logos: a sound one, a refused one, none chosen.
        page.send(firmwareRequest(7, "12", "\"LogoType\":0"));
        ScriptedChooser::Call logo = chooser.nextCall();
        QCOMPARE(logo.arguments, QStringList({"8", "1", "0"}));
        QVERIFY(chooser.answer(logo.pid, 0, path("boot.jpg").toUtf8()));
        QJsonObject replaced = objectOf(page.next());
        QCOMPARE(replaced.value("Ret").toInt(), 100);
        QCOMPARE(replaced.value("LogoPath").toString(), path("boot.jpg"));
        QCOMPARE(readFile(produce + "/logo/ostrel.jpg"), readFile(path("boot.jpg")));
        page.send(firmwareRequest(7, "13", "\"LogoType\":4"));
        logo = chooser.nextCall();
        QVERIFY(chooser.answer(logo.pid, 0, path("square.png").toUtf8()));
        // The 100 by 100 PNG is refused for type 4 with 300032.
        QCOMPARE(objectOf(page.next()).value("Ret").toInt(), 300032);
        page.send(firmwareRequest(7, "14", "\"LogoType\":2"));
        logo = chooser.nextCall();
        // The chooser exits with status 1 and no path, which gives 1016 and an answer with no
        // LogoPath.
        QVERIFY(chooser.answer(logo.pid, 1));
        replaced = objectOf(page.next());
        QCOMPARE(replaced.value("Ret").toInt(), 1016);
        QVERIFY(!replaced.contains("LogoPath"));

        // Pack.
        page.send(firmwareRequest(4, "15", "\"NewVersion\":\"15\""));
        const ScriptedChooser::Call save = chooser.nextCall();
        QCOMPARE(save.arguments.size(), 5);
        QCOMPARE(save.arguments.mid(0, 3), QStringList({"101", "1", app + "/Produce"}));
        // The suggested name carries 14 digits after the program's base name, for example
        // General_DVR_20240506070809.zip.
        QVERIFY(QRegularExpression("^" + QRegularExpression::escape(app + "/Produce/General_DVR_") +
                                   "\\d{14}\\.zip$")
                    .match(save.arguments[3])
                    .hasMatch());
        QCOMPARE(save.arguments[4], QStringLiteral(".Zip(*.zip)"));
        QVERIFY(chooser.answer(save.pid, 0, path("out.zip").toUtf8()));
        const QJsonObject packed = objectOf(page.next());
        QCOMPARE(packed.value("Ret").toInt(), 100);
        QCOMPARE(packed.value("ZipFilePath").toString(), path("out.zip"));
        const FileTree package = readZip(path("out.zip"));
        // Each of these must be in the package, including the logo replaced above and the items
        // written above.
        for (const char* entry : {"ProgramInfo", "ExtDevIDConfig", "logo/ostrel.jpg",
                                  "General.Location", "General.Ntp", "Ability.Talk", "Camera"})
            QVERIFY2(package.contains(entry), entry);
        QCOMPARE(
            objectOf(package["ExtDevIDConfig"]).value("ExtDevIDCfg").toObject().value("OEMSelfDef"),
            QJsonValue("15"));
        QCOMPARE(package["logo/ostrel.jpg"], readFile(path("boot.jpg")));

        // Configuration documents stay out of the log.
        const QString log = diyLog(sentamo);
        QVERIFY(log.contains("DIYMsg nSessionID:1"));
        // The Ntp item written above carried this password, yet no log file holds it.
        QVERIFY(!log.contains("s3cret-pw"));

        page.close();
        // Removal happens after the close and is not immediate, so the check polls.
        QVERIFY(
            waitUntil([&] { return !QFileInfo::exists(unzip) && !QFileInfo::exists(produce); }));
    }

    // A program refused at its pick (here one without "InstallDesc") leaves no program behind,
    // whether the session had a sound one before or not: what needs a program answers so
    // (300001; reading an item finds nothing, 300002; no languages, 300000), writes nothing and
    // makes no package.
    void aRefusedPickLeavesNoProgram_data()
    {
        // Each row runs the whole test once, so the refused pick is checked both as the first pick
        // of a session and as one that follows a sound program.
        QTest::addColumn<bool>("earlierProgram");
        QTest::newRow("first pick") << false;
        QTest::newRow("after a sound program") << true;
    }

    void aRefusedPickLeavesNoProgram()
    {
        QFETCH(bool, earlierProgram);
        SentamoRunner sentamo;
        ScriptedChooser chooser;
        QVERIFY(startWithChooser(sentamo, chooser));
        PageClient page;
        QVERIFY(page.open(54466));
        if (earlierProgram)
            QCOMPARE(pickProgram(page, chooser, path("General_DVR.zip")).value("Ret").toInt(), 100);
        QCOMPARE(pickProgram(page, chooser, path("Broken.zip")).value("Ret").toInt(), 300004);

        const QByteArray item = "\"Name\":\"General.Ntp\",\"JsonData\":{\"Name\":\"General.Ntp\","
                                "\"General.Ntp\":{\"Enable\":false}}";
        QCOMPARE(ask(page, firmwareRequest(3, "\"item\"", item)).value("Ret").toInt(), 300001);
        const QByteArray link = "\"Name\":\"AppDowloadLink\",\"JsonData\":{\"Link\":\"x\"}";
        QCOMPARE(ask(page, firmwareRequest(3, "\"link\"", link)).value("Ret").toInt(), 300001);
        QCOMPARE(ask(page, firmwareRequest(2, "\"read\"", "\"Name\":\"Ntp\"")).value("Ret").toInt(),
                 300002);
        QCOMPARE(ask(page, firmwareRequest(6, "\"languages\"")).value("Ret").toInt(), 300000);
        // The logo dialog still opens, and the refusal comes only after a picture was chosen.
        page.send(firmwareRequest(7, "\"logo\"", "\"LogoType\":0"));
        const ScriptedChooser::Call logo = chooser.nextCall();
        QVERIFY(chooser.answer(logo.pid, 0, path("boot.jpg").toUtf8()));
        QCOMPARE(objectOf(page.next()).value("Ret").toInt(), 300001);
        QCOMPARE(
            ask(page, firmwareRequest(4, "\"pack\"", "\"NewVersion\":\"16\"")).value("Ret").toInt(),
            300001);
        // No dialog was opened for the pack or any other request after the logo.
        QVERIFY(chooser.noNewCall());

        // Folders of both the refused and the earlier program are checked for session 1, the only
        // session this test opens.
        for (const char* folder :
             {"Produce/Broken_1", "UnZip/Broken_1", "Produce/General_DVR_1", "UnZip/General_DVR_1"})
            QVERIFY2(!QFileInfo::exists(sentamo.bin().filePath(folder)), folder);
        // No zip file was written into Produce.
        QCOMPARE(QDir(sentamo.bin().filePath("Produce")).entryList(QDir::Files), QStringList());
    }

    // A hostile program: the read-only CustomConfig folder of its squashfs custom partition
    // holds a link to a settings file of the user's, the read-only root of its logo partition
    // a link to a photo of the user's. Neither reaches the page or the package, and the work
    // folders still go with the page.
    void aHostileProgramReachesNoFileOfTheUser()
    {
        const QString settings = path("home/settings.json");
        QVERIFY(writeFile(settings, json("{'Mail': {'Password': 'user-secret'}}")));
        const QString photo = path("home/photo.jpg");
        QVERIFY(writeFile(photo, makePicture(32, 24, "jpg")));
        SampleProgram hostile = SampleProgram::dvr();
        hostile.customOnSquashfs = true;
        // These are squashfs pseudo-file definitions: a CustomConfig directory of mode 555 and,
        // inside it, Leak.custom as a symbolic link to the settings file.
        hostile.customSquashfsOptions = QStringList{
            "-p", "CustomConfig m 555 0 0", "-p", "CustomConfig/Leak.custom s 777 0 0 " + settings};
        hostile.logoTree = {{"readme.txt", "logo partition"}};
        // The logo partition's root gets mode 555 and its ostrel.jpg is a symbolic link to the
        // photo.
        hostile.logoSquashfsOptions =
            QStringList{"-root-mode", "555", "-p", "ostrel.jpg s 777 0 0 " + photo};
        QVERIFY(hostile.build(path("work"), path("Hostile.zip")));

        SentamoRunner sentamo;
        ScriptedChooser chooser;
        QVERIFY(startWithChooser(sentamo, chooser));
        PageClient page;
        QVERIFY(page.open(54466));
        page.send(firmwareRequest(1, "1"));
        const ScriptedChooser::Call pick = chooser.nextCall();
        QVERIFY(chooser.answer(pick.pid, 0, path("Hostile.zip").toUtf8()));
        const QJsonObject unpacked = objectOf(page.next());
        QCOMPARE(unpacked.value("Ret").toInt(), 100);
        // The linked logo is not offered as the boot logo.
        QCOMPARE(unpacked.value("BootLogo").toString(), QString());

        page.send(firmwareRequest(2, "2", "\"Name\":\"Mail\""));
        const QString read = page.next();
        QVERIFY2(!read.contains("user-secret"), qPrintable(read));
        // Mail is the only key in the linked settings file; reading it is answered 300002 and the
        // answer text holds no part of the secret.
        QCOMPARE(objectOf(read).value("Ret").toInt(), 300002);
        // Ordinary items of the same program are still read.
        QCOMPARE(ask(page, firmwareRequest(2, "3", "\"Name\":\"Location\"")).value("Ret").toInt(),
                 100);

        page.send(firmwareRequest(4, "4", "\"NewVersion\":\"15\""));
        const ScriptedChooser::Call save = chooser.nextCall();
        QVERIFY(chooser.answer(save.pid, 0, path("hostile_out.zip").toUtf8()));
        QCOMPARE(objectOf(page.next()).value("Ret").toInt(), 100);
        const FileTree package = readZip(path("hostile_out.zip"));
        QVERIFY(package.contains("General.Location"));
        for (auto entry = package.begin(); entry != package.end(); ++entry) {
            // No entry of the package may be the photo's bytes or hold the settings' secret.
            QVERIFY2(entry.value() != readFile(photo), qPrintable(entry.key()));
            QVERIFY2(!entry.value().contains("user-secret"), qPrintable(entry.key()));
        }

        page.close();
        const QString unzip = sentamo.bin().filePath("UnZip/Hostile_1");
        const QString produce = sentamo.bin().filePath("Produce/Hostile_1");
        // The folders were read-only inside the partitions, yet they are removed after the close.
        QVERIFY(
            waitUntil([&] { return !QFileInfo::exists(unzip) && !QFileInfo::exists(produce); }));
        // The settings file that was linked to is unchanged after the work folders are removed.
        QCOMPARE(readFile(settings), json("{'Mail': {'Password': 'user-secret'}}"));
    }

    // An unpack runs off the thread that serves the pages: another page is answered while it
    // runs; the unpacking page's own requests wait for it and are answered after it, in order.
    // The squashfs tool here waits until the test lets it go on.
    void anUnpackHoldsUpNoOtherPage()
    {
        SentamoRunner sentamo;
        ScriptedChooser chooser;
        // The held tool must be on PATH before the runner starts.
        const QString gate = holdSquashfsTool(sentamo);
        QVERIFY(startWithChooser(sentamo, chooser));
        PageClient unpacking;
        QVERIFY(unpacking.open(54466));
        PageClient other;
        QVERIFY(other.open(54466));

        QVERIFY(pickUntilTheToolHolds(unpacking, chooser, gate, "\"pick\""));
        // Sent while the unpack is held; it must wait behind the pick.
        unpacking.send(firmwareRequest(6, "\"languages\""));

        // The second page has no program, so 300000 here shows it was answered during the unpack.
        QCOMPARE(ask(other, firmwareRequest(6, "\"other\"")).value("Ret").toInt(), 300000);
        // While the tool is held, the unpacking page has received no answer to either request.
        QCOMPARE(unpacking.pending(), 0);

        QVERIFY(writeFile(gate + "/release", ""));
        // The pick is answered first and the languages request after it, in the order they were
        // sent.
        const QJsonObject unpacked = objectOf(unpacking.next());
        QCOMPARE(unpacked.value("MsgID").toString(), QStringLiteral("pick"));
        QCOMPARE(unpacked.value("Ret").toInt(), 100);
        const QJsonObject languages = objectOf(unpacking.next());
        QCOMPARE(languages.value("MsgID").toString(), QStringLiteral("languages"));
        QCOMPARE(languages.value("Ret").toInt(), 100);
    }

    // A page that closes while its program unpacks loses its work folders once the unpack ends.
    void aPageClosedWhileItsProgramUnpacks()
    {
        SentamoRunner sentamo;
        ScriptedChooser chooser;
        const QString gate = holdSquashfsTool(sentamo);
        QVERIFY(startWithChooser(sentamo, chooser));
        PageClient page;
        QVERIFY(page.open(54466));
        QVERIFY(pickUntilTheToolHolds(page, chooser, gate, "1"));
        // The page goes away while its unpack is still held in the tool.
        page.close();

        PageClient other;
        QVERIFY(other.open(54466));
        // Another page is served while the closed page's unpack is still held.
        QCOMPARE(ask(other, firmwareRequest(6, "2")).value("Ret").toInt(), 300000);
        QVERIFY(writeFile(gate + "/release", ""));
        const QString unzip = sentamo.bin().filePath("UnZip/General_DVR_1");
        const QString produce = sentamo.bin().filePath("Produce/General_DVR_1");
        // Removal waits for the unpack to finish, so the log line that marks its end must appear
        // as well as the folders being gone.
        QVERIFY(waitUntil([&] {
            return !QFileInfo::exists(unzip) && !QFileInfo::exists(produce) &&
                   diyLog(sentamo).contains("dealUnzipWithProgram end nSessionID:1");
        }));
    }

    // Packing runs off the thread that serves the pages: while a program of ten thousand
    // files is packed, another page's requests are answered at once.
    void aPackHoldsUpNoOtherPage()
    {
        SentamoRunner sentamo;
        ScriptedChooser chooser;
        QVERIFY(startWithChooser(sentamo, chooser));
        PageClient packing;
        QVERIFY(packing.open(54466));
        PageClient other;
        QVERIFY(other.open(54466));
        QCOMPARE(pickProgram(packing, chooser, path("General_DVR.zip")).value("Ret").toInt(), 100);
        const QString produce = sentamo.bin().filePath("Produce/General_DVR_1");
        // 10,000 files of 2,048 bytes, about 20 MB, added to the work folder so the pack takes a
        // measurable time.
        for (int i = 0; i < 10000; ++i)
            QVERIFY(writeFile(produce + QStringLiteral("/many/%1.cfg").arg(i),
                              FirmwareFixtures::sampleBytes(2048, i)));

        // The package is written beside its place and renamed into it once whole: packing has
        // begun when anything stands in its folder.
        const QDir packages(path("packages"));
        QVERIFY(QDir().mkpath(packages.path()));
        const QString package = packages.filePath("many.zip");
        packing.send(firmwareRequest(4, "\"pack\"", "\"NewVersion\":\"16\""));
        const ScriptedChooser::Call save = chooser.nextCall();
        QElapsedTimer packingTime;
        packingTime.start();
        QVERIFY(chooser.answer(save.pid, 0, package.toUtf8()));
        // Waits until a partial package appears in the folder, or until the pack was already
        // answered, which ends the loop below at once.
        QVERIFY(waitUntil([&] { return !packages.isEmpty() || packing.pending() > 0; }));
        QList<qint64> rounds;
        // Measures round trips of the other page for as long as the packing page has no answer.
        while (packing.pending() == 0) {
            const qint64 ms = roundTripMs(other);
            QVERIFY(ms >= 0);
            rounds << ms;
        }
        const qint64 packMs = packingTime.elapsed();
        // At least one round must fall inside the pack; a pack that finished before the first
        // round gives no measurement.
        QVERIFY(!rounds.isEmpty());
        // A page held up by the pack would have waited for most of it.
        for (const qint64 ms : qAsConst(rounds))
            QVERIFY2(ms < packMs / 2, qPrintable(QStringLiteral("%1 of %2").arg(ms).arg(packMs)));
        const QJsonObject packed = objectOf(packing.next());
        QCOMPARE(packed.value("MsgID").toString(), QStringLiteral("pack"));
        QCOMPARE(packed.value("Ret").toInt(), 100);
        const FileTree entries = readZip(package);
        // The last of the added files must be in the finished package beside the program's own
        // entries.
        QVERIFY(entries.contains("many/9999.cfg"));
        QVERIFY(entries.contains("ProgramInfo"));
    }

    // A logo that is a pipe nobody writes is refused at once, whatever its type: no worker is
    // held by it, so four such pages leave a fifth page's pick answered.
    void pipesChosenAsLogosAreRefusedAtOnce()
    {
        SentamoRunner sentamo;
        ScriptedChooser chooser;
        QVERIFY(startWithChooser(sentamo, chooser));
        // The named pipe is made and never written to, so reading it would wait for ever.
        const QByteArray pipe = QFile::encodeName(path("endless.pic"));
        QCOMPARE(::mkfifo(pipe.constData(), 0600), 0);
        // Pairs of logo type and the Ret each is expected to be refused with.
        const QList<QPair<int, int>> logos = {{0, 300024}, {1, 300027}, {2, 300026}, {4, 300031}};
        // The pages are kept open until the end so that their sessions stay alive while the fifth
        // page picks.
        std::vector<std::unique_ptr<PageClient>> pages;
        for (const auto& logo : logos) {
            pages.push_back(std::make_unique<PageClient>());
            PageClient& page = *pages.back();
            QVERIFY(page.open(54466));
            page.send(
                firmwareRequest(7, "\"logo\"", "\"LogoType\":" + QByteArray::number(logo.first)));
            const ScriptedChooser::Call chosen = chooser.nextCall();
            QVERIFY(chooser.answer(chosen.pid, 0, pipe));
            const QJsonObject checked = objectOf(page.next());
            // The refusal still carries back the chosen path.
            QCOMPARE(checked.value("LogoPath").toString(), path("endless.pic"));
            QCOMPARE(checked.value("Ret").toInt(), logo.second);
        }

        PageClient fifth;
        QVERIFY(fifth.open(54466));
        // The pick is only answered if a worker is free, which shows the four pipe checks left
        // none busy.
        QCOMPARE(pickProgram(fifth, chooser, path("General_DVR.zip")).value("Ret").toInt(), 100);
    }

    // A large configuration item is read off the thread that serves the pages: another page
    // sent its request after it and is answered before it.
    void aLargeItemHoldsUpNoOtherPage()
    {
        SentamoRunner sentamo;
        ScriptedChooser chooser;
        QVERIFY(startWithChooser(sentamo, chooser));
        PageClient reading;
        QVERIFY(reading.open(54466));
        PageClient other;
        QVERIFY(other.open(54466));
        QCOMPARE(pickProgram(reading, chooser, path("General_DVR.zip")).value("Ret").toInt(), 100);
        // Close to the largest item there may be (4 MiB once indented), nested deep.
        const QByteArray item =
            "{\"Name\":\"Big\",\"Big\":" + QByteArray(1000, '[') + QByteArray(1000, ']') + "}";
        // Written directly into session 1's work folder as the item "Big", after the pick created
        // that folder.
        QVERIFY(writeFile(sentamo.bin().filePath("Produce/General_DVR_1/Big"),
                          QJsonDocument::fromJson(item).toJson(QJsonDocument::Indented)));

        reading.send(firmwareRequest(2, "\"big\"", "\"Name\":\"Big\""));
        // Sent after the large read, so an answer to it first shows the read is not done on the
        // serving thread.
        other.send(firmwareRequest(6, "\"other\""));
        QCOMPARE(objectOf(other.next()).value("Ret").toInt(), 300000);
        QCOMPARE(reading.pending(), 0);
        const QJsonObject read = objectOf(reading.next());
        QCOMPARE(read.value("MsgID").toString(), QStringLiteral("big"));
        QCOMPARE(read.value("Ret").toInt(), 100);
    }

    // Sessions share the customiser's workers: four sessions each importing a program until a
    // bound ends it (minutes) leave a fifth session's small program unpacked at once.
    void fourLongImportsLeaveAnotherSessionServed()
    {
        QVERIFY(buildManyKeysProgram());
        SentamoRunner sentamo;
        ScriptedChooser chooser;
        QVERIFY(startWithChooser(sentamo, chooser));
        std::vector<std::unique_ptr<PageClient>> busy;
        // Four pages, sessions 1 to 4, each picking the program that splits into 150,000 items.
        for (int i = 0; i < 4; ++i) {
            busy.push_back(std::make_unique<PageClient>());
            QVERIFY(busy.back()->open(54466));
            busy.back()->send(firmwareRequest(1, "\"many\""));
            const ScriptedChooser::Call pick = chooser.nextCall();
            QVERIFY(chooser.answer(pick.pid, 0, path("Many_DVR.zip").toUtf8()));
        }
        // Each of the four is splitting its configuration.
        for (int session = 1; session <= 4; ++session) {
            const QString produce =
                sentamo.bin().filePath(QStringLiteral("Produce/Many_DVR_%1").arg(session));
            // Each session counts as busy once its work folder holds more than 100 entries; up to
            // 60 seconds is allowed for each.
            QVERIFY(waitUntil([&] { return QDir(produce).count() > 100; }, 60000));
        }

        PageClient other;
        QVERIFY(other.open(54466));
        other.send(firmwareRequest(1, "\"small\""));
        const ScriptedChooser::Call pick = chooser.nextCall();
        QElapsedTimer waited;
        waited.start();
        QVERIFY(chooser.answer(pick.pid, 0, path("General_DVR.zip").toUtf8()));
        // next() waits up to 10 seconds here; the time taken is read at once and checked only
        // after the server is stopped.
        const QJsonObject unpacked = objectOf(other.next(10000));
        const qint64 waitedMs = waited.elapsed();
        // None of the four imports has been answered, so they were all still running while the
        // fifth page was served.
        for (const auto& page : busy)
            QCOMPARE(page->pending(), 0);
        // Stopping ends the four imports at once.
        QCOMPARE(::kill(pid_t(sentamo.process().process().processId()), SIGTERM), 0);
        QVERIFY(sentamo.process().waitForExit());
        QVERIFY2(waitedMs < 5000, qPrintable(QString::number(waitedMs)));
        QCOMPARE(unpacked.value("Ret").toInt(), 100);
    }

    // A program whose configuration is split into very many items: stopping Sentamo while the
    // split runs ends it within moments and leaves no work folder.
    void stoppingSentamoDuringTheConfigurationImport()
    {
        QVERIFY(buildManyKeysProgram());
        SentamoRunner sentamo;
        ScriptedChooser chooser;
        QVERIFY(startWithChooser(sentamo, chooser));
        PageClient page;
        QVERIFY(page.open(54466));
        page.send(firmwareRequest(1, "1"));
        const ScriptedChooser::Call pick = chooser.nextCall();
        QVERIFY(chooser.answer(pick.pid, 0, path("Many_DVR.zip").toUtf8()));
        const QString unzip = sentamo.bin().filePath("UnZip/Many_DVR_1");
        const QString produce = sentamo.bin().filePath("Produce/Many_DVR_1");
        // More than 1,000 entries in the work folder shows the split is well under way.
        QVERIFY(waitUntil([&] { return QDir(produce).count() > 1000; }, 60000));

        QProcess& process = sentamo.process().process();
        QElapsedTimer stopping;
        stopping.start();
        QCOMPARE(::kill(pid_t(process.processId()), SIGTERM), 0);
        QVERIFY(sentamo.process().waitForExit(30000));
        // The whole stop must take under 10 seconds, although up to 30 are waited for.
        QVERIFY2(stopping.elapsed() < 10000, qPrintable(QString::number(stopping.elapsed())));
        // SIGTERM must lead to an ordinary exit with code 0, not death by the signal.
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 0);
        QVERIFY(!QFileInfo::exists(unzip));
        QVERIFY(!QFileInfo::exists(produce));
    }

    // Stopping Sentamo (SIGTERM) with a page open ends a running unpack early and removes the
    // page's work folders.
    void stoppingSentamoLeavesNoWorkFolder_data()
    {
        // Each row runs the test once, with the unpack held in the tool or already finished.
        QTest::addColumn<bool>("midUnpack");
        QTest::newRow("while a program unpacks") << true;
        QTest::newRow("with an unpacked program") << false;
    }

    void stoppingSentamoLeavesNoWorkFolder()
    {
        QFETCH(bool, midUnpack);
        SentamoRunner sentamo;
        ScriptedChooser chooser;
        const QString gate = holdSquashfsTool(sentamo);
        // With "release" written first, the tool passes straight through, and the pick is answered
        // before the stop.
        if (!midUnpack)
            QVERIFY(writeFile(gate + "/release", ""));
        QVERIFY(startWithChooser(sentamo, chooser));
        PageClient page;
        QVERIFY(page.open(54466));
        // Either way the tool touched "started", so this returns once the unpack reached it.
        QVERIFY(pickUntilTheToolHolds(page, chooser, gate, "1"));
        if (!midUnpack)
            QCOMPARE(objectOf(page.next()).value("Ret").toInt(), 100);
        const QString unzip = sentamo.bin().filePath("UnZip/General_DVR_1");
        const QString produce = sentamo.bin().filePath("Produce/General_DVR_1");
        // The unzip folder exists in both rows before the stop, so its removal afterwards is
        // meaningful.
        QVERIFY(QFileInfo::exists(unzip));

        QProcess& process = sentamo.process().process();
        QCOMPARE(::kill(pid_t(process.processId()), SIGTERM), 0);
        QVERIFY(sentamo.process().waitForExit());
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 0);
        QVERIFY(!QFileInfo::exists(unzip));
        QVERIFY(!QFileInfo::exists(produce));
    }

    // Sentamo killed while the squashfs tool unpacks a page's program: the tool ends too, and
    // writes nothing more into the work folders.
    void aKilledSentamoLeavesNoToolRunning()
    {
        SentamoRunner sentamo;
        ScriptedChooser chooser;
        const QString gate = holdSquashfsTool(sentamo);
        QVERIFY(startWithChooser(sentamo, chooser));
        PageClient page;
        QVERIFY(page.open(54466));
        QVERIFY(pickUntilTheToolHolds(page, chooser, gate, "1"));
        // The pid of the script, which is held in its wait loop because "release" is never
        // written.
        const qint64 tool = readFile(gate + "/pid").trimmed().toLongLong();
        QVERIFY(ScriptedChooser::isRunning(tool));
        // SIGKILL cannot be caught, so the server has no chance to stop the tool itself.
        QCOMPARE(::kill(pid_t(sentamo.process().process().processId()), SIGKILL), 0);
        QVERIFY(sentamo.process().waitForExit());
        QVERIFY(waitUntil([&] { return !ScriptedChooser::isRunning(tool); }));
    }

    // Sentamo killed with a page's program unpacked leaves its work folders: the next start
    // removes them.
    void theNextStartRemovesTheWorkOfAKilledRun()
    {
        SentamoRunner sentamo;
        ScriptedChooser chooser;
        QVERIFY(startWithChooser(sentamo, chooser));
        PageClient page;
        QVERIFY(page.open(54466));
        QCOMPARE(pickProgram(page, chooser, path("General_DVR.zip")).value("Ret").toInt(), 100);
        const QString unzip = sentamo.bin().filePath("UnZip/General_DVR_1");
        const QString produce = sentamo.bin().filePath("Produce/General_DVR_1");
        // SIGKILL ends the server before it can remove anything, so both folders are still there
        // after it exits.
        QCOMPARE(::kill(pid_t(sentamo.process().process().processId()), SIGKILL), 0);
        QVERIFY(sentamo.process().waitForExit());
        QVERIFY(QFileInfo::exists(unzip));
        QVERIFY(QFileInfo::exists(produce));

        // The same runner is started again in the same application folder.
        QVERIFY(sentamo.start());
        QVERIFY(
            waitUntil([&] { return !QFileInfo::exists(unzip) && !QFileInfo::exists(produce); }));
    }

    // A picture that takes minutes to decode: stopping Sentamo while it is checked ends the
    // check at once, and nothing is left at work.
    void stoppingSentamoDuringASlowLogoCheck()
    {
        const QString slow = path("slow.gif");
        QVERIFY(writeFile(slow, GifBuilder().slowFrames(4096, 4096, 2 << 20).bytes()));
        SentamoRunner sentamo;
        ScriptedChooser chooser;
        QVERIFY(startWithChooser(sentamo, chooser));
        PageClient page;
        QVERIFY(page.open(54466));
        page.send(firmwareRequest(7, "1", "\"LogoType\":2"));
        const ScriptedChooser::Call logo = chooser.nextCall();
        QProcess& process = sentamo.process().process();
        // The server's processor time before the picture is given, as the baseline for the wait
        // below.
        const qint64 idle = cpuTicks(process.processId());
        QVERIFY(chooser.answer(logo.pid, 0, slow.toUtf8()));
        // Half a second of work: the picture is being decoded.
        QVERIFY(waitUntil([&] { return cpuTicks(process.processId()) > idle + 50; }));

        QCOMPARE(::kill(pid_t(process.processId()), SIGTERM), 0);
        QVERIFY(sentamo.process().waitForExit());
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 0);
        const QByteArray errors = sentamo.process().allStandardError();
        // The server's error output must not report any work still under way at exit.
        QVERIFY2(!errors.contains("still at work"), errors.constData());
    }

    // A second pick request arrives while the first pick's chooser is still open.
    void aSecondPickEndsTheFirstChooser()
    {
        SentamoRunner sentamo;
        ScriptedChooser chooser;
        QVERIFY(startWithChooser(sentamo, chooser));
        PageClient page;
        QVERIFY(page.open(54466));
        page.send(firmwareRequest(1, "\"first\""));
        const ScriptedChooser::Call first = chooser.nextCall();
        page.send(firmwareRequest(1, "\"second\""));
        const ScriptedChooser::Call second = chooser.nextCall();
        // A non-zero pid shows the second chooser was really started.
        QVERIFY(second.pid != 0);
        // The first chooser process is ended by the server once the second pick comes.
        QVERIFY(waitUntil([&] { return !ScriptedChooser::isRunning(first.pid); }));
        QJsonObject answer = objectOf(page.next());
        QCOMPARE(answer.value("MsgID").toString(), QStringLiteral("first"));
        // The first pick is answered 300030 without a program path.
        QCOMPARE(answer.value("Ret").toInt(), 300030);
        QVERIFY(!answer.contains("ProgramPath"));

        // The second pick proceeds normally; Broken.zip is refused with 300004 and its path
        // echoed.
        QVERIFY(chooser.answer(second.pid, 0, path("Broken.zip").toUtf8()));
        answer = objectOf(page.next());
        QCOMPARE(answer.value("MsgID").toString(), QStringLiteral("second"));
        QCOMPARE(answer.value("Ret").toInt(), 300004);
        QCOMPARE(answer.value("ProgramPath").toString(), path("Broken.zip"));
        // The refused program leaves no unzip folder.
        QVERIFY(!QFileInfo::exists(sentamo.bin().filePath("UnZip/Broken_1")));
    }

    void anOpenChooserEnds_data()
    {
        // Each row runs the test once, ending the open chooser by closing its page or by stopping
        // the server.
        QTest::addColumn<bool>("sentamoStops");
        QTest::newRow("when its page closes") << false;
        QTest::newRow("when Sentamo stops") << true;
    }

    // No chooser stays open with nobody to take its choice.
    void anOpenChooserEnds()
    {
        QFETCH(bool, sentamoStops);
        SentamoRunner sentamo;
        ScriptedChooser chooser;
        QVERIFY(startWithChooser(sentamo, chooser));
        PageClient page;
        QVERIFY(page.open(54466));
        // A logo request of type 1 opens a chooser that the test never answers.
        page.send(firmwareRequest(7, "1", "\"LogoType\":1"));
        const ScriptedChooser::Call logo = chooser.nextCall();
        QVERIFY(logo.pid != 0);
        if (sentamoStops) {
            QCOMPARE(::kill(pid_t(sentamo.process().process().processId()), SIGTERM), 0);
            QVERIFY(sentamo.process().waitForExit());
        } else {
            page.close();
        }
        // The chooser process must end in both rows, even though nobody answered it.
        QVERIFY(waitUntil([&] { return !ScriptedChooser::isRunning(logo.pid); }));
        if (sentamoStops)
            return;

        // The server goes on serving other pages.
        PageClient other;
        QVERIFY(other.open(54466));
        // 300000 shows a fresh page without a program is answered after the close.
        QCOMPARE(ask(other, firmwareRequest(6, "2")).value("Ret").toInt(), 300000);
    }
};

// Runs the test class with a QCoreApplication and no GUI, so the event loop needed by the clients
// and processes exists.
QTEST_GUILESS_MAIN(TestDiyRequests)
#include "tst_diyrequests.moc"
