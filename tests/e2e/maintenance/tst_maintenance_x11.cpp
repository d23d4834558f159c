// The settings and production pages end to end: a page client talks to the real Sentamo,
// which runs the real Lorimex against the simulated device; the chooser is the real Browse,
// answered on the test's own X display; the maker's web-file server is a loopback stand-in;
// Sentamo's automatic tests take their folders from the plug-in's answers.
#include <QtTest>

#include "tests/platform/ostrel/DeviceProgram.h"
#include "tests/support/PageClient.h"
#include "tests/support/PageMessages.h"
#include "tests/support/SentamoRunner.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestPaths.h"
#include "tests/support/x11/StandinBrowser.h"
#include "tests/support/x11/XvfbServer.h"
#include "tests/tools/browse/ChooserDriver.h"

namespace {

// How many processes run `program`.
int runningCopies(const QString& program)
{
    // Resolves symbolic links, so the path compares equal to the /proc/<pid>/exe links, which name
    // the resolved executable.
    int copies = 0;
    const QString target = QFileInfo(program).canonicalFilePath();
    // Linux only: each process has a numeric directory under /proc. Entries that are not
    // processes, or whose exe link cannot be read, give no matching target and are not counted.
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        if (QFileInfo(QStringLiteral("/proc/%1/exe").arg(entry)).symLinkTarget() == target)
            ++copies;
    }
    return copies;
}

} // namespace

// The cases run in declaration order and share one Sentamo, one device and one page session.
// productionTestFolders relies on the capture path that settingsPage stores. The later cases rely
// on the device log-in made by logInWithAStyle, and the last case closes the page.
class TestMaintenanceX11 : public QObject
{
    Q_OBJECT

    XvfbServer m_xvfb;
    // Members are destroyed in reverse order of declaration, so the page client goes first and the
    // X server goes last, after the members that use its display.
    QTemporaryDir m_dir;
    DeviceProgram m_device;
    StandinBrowser m_browser;
    // Serves the served tree of the temporary folder. Its port is written into Sentamo's
    // configuration before Sentamo starts.
    PythonPeer m_files;
    SentamoRunner m_sentamo;
    PageClient m_page;
    // Messages that arrived while ask() waited for another answer. event() and upgradeEvents()
    // search them, and tests clear them when an older event of the same kind must not match.
    QList<QJsonObject> m_events;
    // Pre-incremented by ask(), so numeric ids start at 1 and never equal the string ids such as
    // "c1" that tests send by hand.
    int m_nMsgId = 0;

    // Everything the test writes lives under the temporary folder, which is removed with the test
    // object.
    QString path(const QString& relative) const { return m_dir.filePath(relative); }
    // Folder of the 64-bit plug-in inside Sentamo's program folder, where its version files are
    // written and its result folders appear.
    QString plugin(const QString& relative) { return m_sentamo.bin().filePath("x64/" + relative); }

    // Sends a request and waits for its answer; events that come meanwhile are kept.
    QJsonObject ask(int mainType, int subType, const QString& keys = QString())
    {
        const int id = ++m_nMsgId;
        // The request is built as text, and keys is a list of JSON members without braces, joined
        // after a comma. For example, ask(22, 0, R"("Language":"SimpChinese")") as the fifth
        // request sends {"MainType":22,"SubType":0,"MsgID":5,"Language":"SimpChinese"}.
        m_page.send(QStringLiteral(R"({"MainType":%1,"SubType":%2,"MsgID":%3%4})")
                        .arg(mainType)
                        .arg(subType)
                        .arg(id)
                        .arg(keys.isEmpty() ? QString() : "," + keys)
                        .toUtf8());
        // Reads until the answer turns up. An answer is recognised by its MsgID and by its Msg
        // repeating the request's MainType, whatever its SubMsg.
        for (;;) {
            const QString text = m_page.next();
            // When next() yields a null string, a failure object is returned, so the caller's
            // comparison fails and prints it.
            if (text.isNull())
                return QJsonObject{{"failure", "no answer"}};
            QJsonObject message = jsonObject(text);
            if (message.value("MsgID") == id && message.value("Msg") == mainType) {
                // The id is removed so that callers can compare the whole answer without knowing
                // which id was used.
                message.remove("MsgID");
                return message;
            }
            // Any other message, whether an event or a stray answer, is kept for event() and
            // upgradeEvents().
            m_events << message;
        }
    }

    // Waits until a kept message is an event of this kind and returns the last such one, or an
    // empty object if waitUntil gives up. Old events are never dropped here, so an event left from
    // an earlier request also matches.
    QJsonObject event(int mainEvent, int subEvent)
    {
        QJsonObject found;
        waitUntil([&] {
            // Drains whatever the client already holds, so events that arrive after ask() returned
            // are seen too.
            while (m_page.pending() > 0)
                m_events << jsonObject(m_page.next());
            for (const QJsonObject& event : m_events) {
                if (isEvent(event, mainEvent, subEvent))
                    found = event;
            }
            return !found.isEmpty();
        });
        return found;
    }

    // Progress events of an upgrade up to its final state.
    QList<QJsonObject> upgradeEvents()
    {
        // Rebuilt from scratch on each pass, so it holds every MainEvent 3 event kept so far, in
        // arrival order.
        QList<QJsonObject> events;
        waitUntil([&] {
            while (m_page.pending() > 0)
                m_events << jsonObject(m_page.next());
            events.clear();
            for (const QJsonObject& event : m_events) {
                if (event.value("MainEvent") == 3)
                    events << event;
            }
            // No event yet counts as status 0 and keeps waiting. The wait ends when the latest
            // event's Data Status is 1 or 3, so Status values 2, 2, 1 stop at the third.
            const int status = events.isEmpty()
                                   ? 0
                                   : events.last().value("Data").toObject().value("Status").toInt();
            return status == 1 || status == 3;
        });
        // Drops every kept message, not only upgrade events, so a following upgrade starts from an
        // empty list. The returned list is empty if waitUntil gave up.
        m_events.clear();
        return events;
    }

    // Counts the entries of the sessions array that the simulated device reports for this serial.
    int deviceSessions() { return int(m_device.status("TSTMNT0001")["sessions"].size()); }

    QStringList opened() const
    {
        QFile file(path("opened"));
        file.open(QIODevice::ReadOnly);
        return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_xvfb.start());
        qputenv("DISPLAY", m_xvfb.display().toUtf8()); // for the stand-in browser
        QVERIFY(m_dir.isValid());
        // Starts the simulated device described by maintenance.json.
        QVERIFY(m_device.start("maintenance.json"));

        // The maker's web-file server, as Sentamo's setting names it.
        QVERIFY(writeFile(path("served/ocx/SentamoVersion.ini"),
                          "[Tool]\nversion=2.3.0.0\ndate=2025-06-01\n"));
        // The update log is served beside the version file, and versionsFromTheWebFileServer
        // expects its text back unchanged as SentamoUpdateLog.
        QVERIFY(writeFile(path("served/ocx/sentamoupdatelog_zh"), "\xe6\x9b\xb4\xe6\x96\xb0"));
        // Served web version: versionsFromTheWebFileServer expects it as newVersion without its
        // leading V, set against the local WebVersion.txt written below.
        QVERIFY(writeFile(path("served/web/Web/WebInfo.txt"), "Version:V1.1.0.0\nMd5:00\n"));
        // The web-file peer starts before Sentamo, whose configuration needs the peer's port.
        QVERIFY(m_files.start(TestPaths::fixture("web_file_peer.py"), {"--root", path("served")}));
        // Only the web address is configured, yet the version checks expect both the web files and
        // the ocx files of the same server to be found.
        QVERIFY(writeFile(m_sentamo.bin().filePath("ClientCfg.ini"),
                          QStringLiteral("[HttpServer]\nWebFileServer=http://127.0.0.1:%1/web/\n")
                              .arg(m_files.port())
                              .toUtf8()));
        QVERIFY(
            writeFile(plugin("SentamoVersion.ini"), "[Tool]\nversion=2.2.0.0\ndate=2025-01-01\n"));
        QVERIFY(writeFile(m_sentamo.bin().filePath("Web/WebVersion.txt"), "Version:V1.0.0.0\n"));
        QVERIFY(writeFile(plugin("O10SentamoVersion.ini"),
                          "[Tool]\nversion=2.2.0.0\ndate=2025-01-02\n"));
        QVERIFY(writeFile(path("served/ocx/O10SentamoVersion.ini"),
                          "[Tool]\nversion=2.4.0.0\ndate=2025-07-01\n"));

        // The desktop's folder opener, recording what the plug-in opens.
        QVERIFY(writeFile(path("tools/xdg-open"),
                          "#!/bin/sh\necho \"$1\" >> '" + path("opened").toUtf8() + "'\n"));
        // The script must be executable to be run from PATH, and only the owner needs to run it.
        QVERIFY(QFile::setPermissions(path("tools/xdg-open"), QFile::ReadOwner | QFile::ExeOwner));
        m_sentamo.showOn(m_xvfb.display());
        // A reference to Sentamo's environment: the changes take effect only because Sentamo
        // starts afterwards.
        QProcessEnvironment& environment = m_sentamo.environment();
        environment.insert("PATH", path("tools") + ":" + environment.value("PATH"));
        QVERIFY(m_sentamo.start());
        // Connects the page client to Sentamo's listening port.
        QVERIFY(m_page.open(54466));
    }

    void settingsPage()
    {
        // A space and a non-ASCII letter check that paths survive the JSON round trip unchanged.
        const QString rec = path("Records \u00e4");
        // The answer repeats the three paths. The capture path set here is read again by
        // productionTestFolders.
        QCOMPARE(ask(18, 50,
                     QStringLiteral(R"("RecPath":"%1","CapPath":"%2","DownPath":"%3",)"
                                    R"("RecordType":2,"ImageType":1,"VideoType":0)")
                         .arg(rec, path("Captures"), path("Downloads"))),
                 (QJsonObject{{"Msg", 18},
                              {"SubMsg", 50},
                              {"RecPath", rec},
                              {"CapPath", path("Captures")},
                              {"DownPath", path("Downloads")},
                              {"Ret", 100}}));
        const QJsonObject read = ask(18, 51);
        QCOMPARE(read.value("RecPath").toString(), rec);
        // Sent as RecordType, but read back under the name RecordFileType.
        QCOMPARE(read.value("RecordFileType"), QJsonValue(2));
        // Comes from the plug-in's own SentamoVersion.ini, written in initTestCase.
        QCOMPARE(read.value("ToolVersion"), QJsonValue("2.2.0.0"));

        QCOMPARE(ask(14, 9, R"("alarmtype":{"Motion":true,"IO":true})").value("Ret"),
                 QJsonValue(100));
        // Types that were never set, such as Loss, read back as false.
        const QJsonObject types = ask(15, 0).value("alarmtype").toObject();
        QCOMPARE(types.value("Motion"), QJsonValue(true));
        QCOMPARE(types.value("IO"), QJsonValue(true));
        QCOMPARE(types.value("Loss"), QJsonValue(false));
    }

    // Browse lies beside Sentamo, one folder above the 64-bit plug-in.
    void choosingThroughTheRealChooser()
    {
        // Drives the chooser's dialogs through the test's X display, finding each dialog by its
        // title.
        ChooserDriver user(m_xvfb.display());
        const QString folder = path("Chosen");
        QVERIFY(QDir().mkpath(folder));
        // Sent by hand rather than through ask(): the answer comes only after the dialog is
        // answered, and ask() would wait for it before the user could act.
        m_page.send(R"({"MainType":18,"SubType":49,"MsgID":"c1"})");
        QVERIFY(user.choose("Choose the record folder", folder));
        // The chooser's answer keeps the MsgID as sent and reports nRet rather than Ret.
        QCOMPARE(
            jsonObject(m_page.next()),
            (QJsonObject{
                {"Msg", 18}, {"SubMsg", 49}, {"MsgID", "c1"}, {"Path", folder}, {"nRet", 100}}));

        m_page.send(R"({"MainType":25,"SubType":0,"MsgID":"c2"})");
        // A cancelled upgrade-file dialog is answered with nRet 1016 and no Path.
        QVERIFY(user.cancel("Choose an upgrade file"));
        QCOMPARE(jsonObject(m_page.next()),
                 (QJsonObject{{"Msg", 25}, {"SubMsg", 0}, {"MsgID", "c2"}, {"nRet", 1016}}));
    }

    void versionsFromTheWebFileServer()
    {
        // The version comparison comes back as an event, not in the answer.
        QCOMPARE(ask(22, 0, R"("Language":"SimpChinese")"),
                 (QJsonObject{{"Msg", 22}, {"SubMsg", 0}, {"Ret", 100}}));
        // The cur values come from the plug-in's SentamoVersion.ini and the new ones from the
        // served ocx files, with the update log's text as SentamoUpdateLog.
        QCOMPARE(event(0, 4), (QJsonObject{{"MainEvent", 0},
                                           {"SubEvent", 4},
                                           {"curDate", "2025-01-01"},
                                           {"curVersion", "2.2.0.0"},
                                           {"newDate", "2025-06-01"},
                                           {"newVersion", "2.3.0.0"},
                                           {"bNew", true},
                                           {"SentamoUpdateLog", "\u66f4\u65b0"}}));

        QCOMPARE(ask(36, 1), (QJsonObject{{"Msg", 36}, {"SubMsg", 1}, {"Ret", 100}}));
        // The web check reports both versions without the V that the two version files carry.
        QCOMPARE(event(4, 59), (QJsonObject{{"MainEvent", 4},
                                            {"SubEvent", 59},
                                            {"curVersion", "1.0.0.0"},
                                            {"newVersion", "1.1.0.0"},
                                            {"bNew", true}}));
    }

    // The plug-in prepares the folders, Sentamo's automatic tests work in them, and the page
    // opens what they made.
    void productionTestFolders()
    {
        // Prepares the result folder before any device is logged in.
        const QJsonObject prepared = ask(302, 3);
        QCOMPARE(prepared.value("Ret"), QJsonValue(100));
        const QString result = prepared.value("ResultFilePath").toString();
        QCOMPARE(result, plugin("_000")); // no device logged in
        QCOMPARE(prepared.value("ExportTestResultPath").toString(), result);

        // The capture path is the one stored by settingsPage, which must therefore run first.
        const QJsonObject folders = ask(302, 18);
        QCOMPARE(folders.value("Ret"), QJsonValue(100));
        QCOMPARE(folders.value("CapPath").toString(), path("Captures"));
        QVERIFY(!folders.contains("ResultFilePath"));
        QVERIFY(QDir().mkpath(path("Captures")));

        // A snapshot case: its ResultFilePath joins the case folder and the capture path with a
        // question mark.
        const QJsonObject shot = ask(301, 0, R"("Module":"Snap","Cases":"One","testId":1003)");
        QCOMPARE(shot.value("Ret"), QJsonValue(100));
        const QString shown = shot.value("ResultFilePath").toString();
        QCOMPARE(shown, result + "/Snap/One?" + path("Captures"));
        // Exactly one screenshot is written into the case folder under the result folder.
        QCOMPARE(QDir(result + "/Snap/One").entryList({"ScreenShot_*.png"}).size(), 1);

        // Writes the three bytes of BinaryData to FileName inside the case folder. Length matches
        // the three characters of abc.
        const QJsonObject data =
            ask(301, 6,
                R"("Module":"Data","Cases":"Bin","FileName":"d.txt","BinaryData":"abc",)"
                R"("Length":3)");
        QCOMPARE(data.value("Ret"), QJsonValue(100));
        QFile written(result + "/Data/Bin/d.txt");
        QVERIFY(written.open(QIODevice::ReadOnly));
        QCOMPARE(written.readAll(), QByteArray("abc"));

        // Passing the joined string back opens both of its folders.
        QCOMPARE(ask(302, 4, QStringLiteral(R"("filePath":"%1")").arg(shown)).value("Ret"),
                 QJsonValue(100));
        // Waits for two recorded lines, one per folder.
        QVERIFY(waitUntil([&] { return opened().size() == 2; }));
        // Each folder has an opener of its own; they may come up in any order.
        QStringList seen = opened();
        seen.sort();
        QStringList expected{result + "/Snap/One", path("Captures")};
        expected.sort();
        QCOMPARE(seen, expected);

        QCOMPARE(ask(302, 17), (QJsonObject{{"Msg", 302}, {"SubMsg", 17}, {"Ret", 100}}));
    }

    // The plug-in finds the browser window by the page's title, as the window with the focus.
    void logInWithAStyle()
    {
        QVERIFY(m_browser.start("Production - Web Viewer", QRect(40, 40, 800, 600),
                                QRect(0, 40, 800, 560)));
        QVERIFY(m_browser.command("focus"));
        // Logs in with the O10 style, on which versionOfTheStyle relies. This log-in is the device
        // session that the later cases count.
        const QJsonObject answer = ask(
            8, 0,
            QStringLiteral(R"("Device":{"LoginType":0,"IP":"127.0.0.1","Port":%1,"User":"admin",)"
                           R"("Password":"mnt0001"},"Title":"Production","Browse":2,)"
                           R"("WebType":"O10")")
                .arg(m_device.port("TSTMNT0001")));
        QCOMPARE(answer.value("Ret"), QJsonValue(100));
        // The log-in opens exactly one session on the simulated device.
        QCOMPARE(deviceSessions(), 1);
    }

    // The colour page's own log-in and stream, ended by its stop and by another page.
    void colourPageSession()
    {
        QCOMPARE(ask(2, 2).value("Ret"), QJsonValue(100));
        // Opening the colour page's stream adds a second device session beside the log-in's.
        QCOMPARE(ask(6, 0, R"("Channel":1,"Stream":0)"),
                 (QJsonObject{{"Msg", 6}, {"SubMsg", 0}, {"Ret", 100}}));
        QCOMPARE(deviceSessions(), 2);
        // Stopping the stream ends that extra session.
        QCOMPARE(ask(6, 1).value("Ret"), QJsonValue(100));
        QCOMPARE(deviceSessions(), 1);

        QCOMPARE(ask(6, 0, R"("Channel":0,"Stream":1)").value("Ret"), QJsonValue(100));
        QCOMPARE(deviceSessions(), 2);
        // Switching to another page also ends a stream that is still open.
        QCOMPARE(ask(2, 0).value("Ret"), QJsonValue(100));
        QCOMPARE(deviceSessions(), 1);
    }

    void upgradesWithProgress()
    {
        // NewVersion comes from the simulated device, and IsUpgrade stays false until an upgrade
        // is asked for.
        QCOMPARE(ask(21, 0), (QJsonObject{{"Msg", 21},
                                          {"SubMsg", 0},
                                          {"NewVersion", "V3.1.R02"},
                                          {"IsUpgrade", false},
                                          {"Ret", 100}}));
        // Without this, progress events kept from earlier requests would be counted.
        m_events.clear();
        QCOMPARE(ask(21, 1).value("IsUpgrade"), QJsonValue(true));
        QList<QJsonObject> events = upgradeEvents();
        QVERIFY(!events.isEmpty());
        // The last event carries Status 1 with all 200000 bytes sent, and IsUpgrade is false
        // again.
        QCOMPARE(
            events.last(),
            (QJsonObject{
                {"MainEvent", 3},
                {"SubEvent", 0},
                {"Data", QJsonObject{{"Status", 1}, {"TotalSize", 200000}, {"SendSize", 200000}}},
                {"IsUpgrade", false}}));

        QVERIFY(writeFile(path("firmware.bin"), QByteArray(32768, 'u')));
        QCOMPARE(ask(25, 1, QStringLiteral(R"("FileName":"%1")").arg(path("firmware.bin"))),
                 (QJsonObject{{"Msg", 25}, {"SubMsg", 1}, {"IsUpgrade", true}, {"Ret", 100}}));
        // upgradeEvents() cleared the kept events, so only this upgrade's progress is seen.
        events = upgradeEvents();
        QVERIFY(!events.isEmpty());
        // SendSize equals the file's 32768 bytes, so the whole file was sent.
        QCOMPARE(events.last().value("Data").toObject().value("SendSize"), QJsonValue(32768));
        QCOMPARE(events.last().value("IsUpgrade"), QJsonValue(false));
    }

    void productionConfigurationOfTheDevice()
    {
        const QJsonObject prepared = ask(302, 3);
        const QString result = prepared.value("ResultFilePath").toString();
        // With a device now logged in, the result folder is no longer _000 but a name of its own.
        QCOMPARE(result, plugin("MNT_1_202475"));
        QVERIFY(writeFile(path("production.ini"), "[Production]\nLine=7\n"));
        // Writes the production file to the device; SDKRet 1 is reported beside Ret.
        QCOMPARE(ask(302, 8,
                     QStringLiteral(R"("Module":"Prod","Cases":"W","FilePath":"%1")")
                         .arg(path("production.ini"))),
                 (QJsonObject{{"Msg", 302}, {"SubMsg", 8}, {"SDKRet", 1}, {"Ret", 100}}));
        // Length 20 is exactly the size of the written file: 12 characters of [Production], a
        // newline, 6 characters of Line=7 and a newline.
        QCOMPARE(ask(302, 7, R"("Module":"Prod","Cases":"R","FileName":"p.ini","Length":20)")
                     .value("ExportPath")
                     .toString(),
                 result + "/Prod/R/p.ini");
        QFile read(result + "/Prod/R/p.ini");
        QVERIFY(read.open(QIODevice::ReadOnly));
        // The bytes read back equal the file written above.
        QCOMPARE(read.readAll(), QByteArray("[Production]\nLine=7\n"));
    }

    // The log-in's style picks its own version file and asks for no update log.
    void versionOfTheStyle()
    {
        // Drops kept events, so that event() sees only what follows this check.
        m_events.clear();
        QCOMPARE(ask(22, 1, R"("Language":"SimpChinese")").value("Ret"), QJsonValue(100));
        // The cur and new values come from the O10 version files of initTestCase, and no
        // SentamoUpdateLog key is present.
        QCOMPARE(event(4, 54), (QJsonObject{{"MainEvent", 4},
                                            {"SubEvent", 54},
                                            {"curDate", "2025-01-02"},
                                            {"curVersion", "2.2.0.0"},
                                            {"newDate", "2025-07-01"},
                                            {"newVersion", "2.4.0.0"},
                                            {"bNew", true}}));
    }

    // Nobody is left to read a choice once the page has gone.
    void openDialogEndsWithTheSession()
    {
        // The chooser program lies in Sentamo's program folder.
        const QString chooser = m_sentamo.bin().filePath("Browse");
        // Opens a chooser; no answer is read, because the page goes away first.
        m_page.send(R"({"MainType":18,"SubType":48,"MsgID":"c3"})");
        QVERIFY(waitUntil([&] { return runningCopies(chooser) == 1; }));
        // Closing the page's connection must end the open chooser. Because this closes the
        // session, this case must stay last.
        m_page.close();
        QVERIFY(waitUntil([&] { return runningCopies(chooser) == 0; }));
    }
};

// The test process needs no application object, because every window belongs to another process on
// the Xvfb display.
QTEST_GUILESS_MAIN(TestMaintenanceX11)
#include "tst_maintenance_x11.moc"
