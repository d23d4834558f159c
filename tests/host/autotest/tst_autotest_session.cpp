/*
 * Drives Sentamo end to end the way a browser page would. Each test starts a Sentamo process with
 * a plug-in loaded and opens one or more web-socket pages on port 54466. It then sends JSON
 * requests and checks both the answers and what appears on disk. Most tests first send the
 * plug-in's new-test answer (SubMsg 3); a request made before it is answered 401013 rather than
 * 100. Recordings land in Module/Cases subfolders under the session's temporary "result" folder,
 * and ffprobe and a Python interpreter are run as child processes to read media files and zip
 * archives back. One Xvfb server, started in initTestCase, is shared by every test, while each
 * test builds its own Session.
 */
#include <sys/stat.h>

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QtTest>

#include "PulseAudioServer.h"
#include "SessionPlugins.h"
#include "tests/support/PageClient.h"
#include "tests/support/SentamoRunner.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestPaths.h"
#include "tests/support/x11/HangingDisplay.h"
#include "tests/support/x11/XvfbServer.h"

// Sentamo with a stand-in plug-in on an X display of the test's own, driven by pages over
// the browser web-socket endpoint. The stand-in echoes what it gets, so a page message that
// carries "Msg" 302 passes through Sentamo as if the plug-in had answered it.
class TestAutoTestSession : public QObject
{
    Q_OBJECT

private:
    // Started once at 1280x800 and shared by every test. That size is what the screenshot check
    // compares against.
    XvfbServer m_xvfb;

    // One Sentamo run with its own temporary work folder, which holds the result and report
    // folders and any files the test makes.
    struct Session {
        SentamoRunner sentamo;
        QTemporaryDir work;
        // This path is handed to Sentamo as ResultFilePath, so captures appear under
        // root()/Module/Cases.
        QString root() const { return work.filePath("result"); }
    };

    // Sentamo's audio input: the test's PulseAudio server, or none at all. Its display: the
    // test's Xvfb, or `display` with no windows shown.
    bool start(Session& session, const QString& audioServer = QStringLiteral("unix:/nonexistent"),
               const QString& display = QString())
    {
        // PULSE_SERVER is where PulseAudio clients connect. The default names a socket path that
        // does not exist, so audio capture has no server to reach.
        session.sentamo.environment().insert(QStringLiteral("PULSE_SERVER"), audioServer);
        // An empty display selects the shared Xvfb; any other value is passed straight through as
        // DISPLAY.
        if (display.isEmpty())
            session.sentamo.showOn(m_xvfb.display());
        else
            session.sentamo.environment().insert(QStringLiteral("DISPLAY"), display);
        // Both folders are made before any request, since pluginAnswers hands their paths to
        // Sentamo.
        QDir().mkpath(session.root());
        QDir().mkpath(session.work.filePath("report"));
        // The plug-in is looked up beside the test binary. If it cannot be loaded, &&
        // short-circuits and the process is never started.
        return session.sentamo.usePlugin(QCoreApplication::applicationDirPath() +
                                         "/standin_plugin") &&
               session.sentamo.start();
    }

    // Takes the page's next received message as the answer, which relies on a page answering its
    // requests in order. A reply that is not a JSON object gives an empty object, so later checks
    // read 0, false or empty.
    static QJsonObject ask(PageClient& page, const QJsonObject& request)
    {
        page.send(QJsonDocument(request).toJson(QJsonDocument::Compact));
        // For example, a reply "[1]" parses as an array, and object() on it yields {}.
        return QJsonDocument::fromJson(page.next().toUtf8()).object();
    }

    // keys is taken by value so that defaults can be added to the caller's copy. SubType doubles
    // as MsgID, and without Module or Cases the request targets Video/Live.
    static QJsonObject autoTest(PageClient& page, int subType, QJsonObject keys = {})
    {
        keys.insert("MainType", 301);
        keys.insert("SubType", subType);
        keys.insert("MsgID", subType);
        if (!keys.contains("Module"))
            keys.insert("Module", "Video");
        if (!keys.contains("Cases"))
            keys.insert("Cases", "Live");
        return ask(page, keys);
    }

    // As the plug-in answers a new test (SubMsg 3) or the end of one (SubMsg 17).
    static void pluginAnswers(PageClient& page, int subMsg, const Session& session)
    {
        // The same page carries the plug-in's side of the exchange, and the echoed answer comes
        // back on it.
        const QJsonObject echoed =
            ask(page, {{"MainType", 5},
                       {"Msg", 302},
                       {"SubMsg", subMsg},
                       {"Ret", 100},
                       {"ResultFilePath", session.root()},
                       {"ExportTestResultPath", session.work.filePath("report")}});
        // QCOMPARE inside a void helper only returns from the helper on failure. The calling test
        // records the failure but keeps running.
        QCOMPARE(echoed.value("SubMsg").toInt(), subMsg);
    }

    static QJsonObject probe(const QString& path)
    {
        QProcess ffprobe;
        // ffprobe is looked up on PATH and asked for JSON holding "streams" and "format".
        ffprobe.start("ffprobe",
                      {"-v", "error", "-show_streams", "-show_format", "-of", "json", path});
        // If ffprobe is missing or times out, stdout is empty and the parse gives an empty object.
        // at(0) of the empty array is then undefined, so the returned stream is empty and its
        // codec_name reads "".
        ffprobe.waitForFinished(30000);
        const QJsonObject info = QJsonDocument::fromJson(ffprobe.readAllStandardOutput()).object();
        // Only the first stream is returned.
        return info.value("streams").toArray().at(0).toObject();
    }

    // The recorder's stop waits a few seconds for the encoder; on a loaded machine the file's
    // index may be written just after the answer, so wait for a readable stream.
    static QJsonObject finishedRecording(const QString& path)
    {
        QJsonObject stream;
        // waitUntil's result is not checked here. If no stream ever appears, the last, empty probe
        // is returned and the caller's codec comparison is what fails.
        waitUntil([&] {
            stream = probe(path);
            return !stream.value("codec_name").toString().isEmpty();
        });
        return stream;
    }

    // Returns a path only when exactly one file matches. No match or several matches give an empty
    // string, so a stray second recording fails the checks instead of one being picked.
    static QString onlyFile(const QString& folder, const QString& pattern)
    {
        const QStringList files = QDir(folder).entryList({pattern}, QDir::Files);
        return files.size() == 1 ? folder + "/" + files.first() : QString();
    }

    // The recording whose file has its header: it records. (Frames are counted by the
    // recorder's own tests; a still Xvfb screen fills a file slowly.)
    static QString startedRecording(const QString& folder)
    {
        QString video;
        waitUntil([&] {
            // Stays empty until exactly one ScreenRecord_*.mp4 exists and holds at least one byte.
            video = onlyFile(folder, "ScreenRecord_*.mp4");
            return !video.isEmpty() && QFileInfo(video).size() > 0;
        });
        return video;
    }

    // Entry names are sorted in Python, so comparisons with a QStringList do not depend on archive
    // order. A file Python cannot open as a zip prints nothing, which gives an empty list.
    static QStringList zipEntries(const QString& zip)
    {
        QProcess python;
        python.start(TestPaths::python(), {"-c",
                                           "import sys, zipfile; print('\\n'.join(sorted("
                                           "zipfile.ZipFile(sys.argv[1]).namelist())))",
                                           zip});
        python.waitForFinished(30000);
        return QString::fromUtf8(python.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    }

    // Arguments alternate name, text. zip() stops at the shorter slice, so a trailing name without
    // text is dropped. Names are written as given, so an entry such as "../../escaped.json" keeps
    // its parent steps.
    static bool makeZip(const QString& zip, const QStringList& namesAndTexts)
    {
        QProcess python;
        python.start(TestPaths::python(),
                     QStringList{"-c",
                                 "import sys, zipfile\n"
                                 "z = zipfile.ZipFile(sys.argv[1], 'w')\n"
                                 "for n, t in zip(sys.argv[2::2], sys.argv[3::2]):\n"
                                 "    z.writestr(n, t)\n"
                                 "z.close()\n",
                                 zip} +
                         namesAndTexts);
        // False on time-out as well as on a nonzero exit, e.g. when the output folder is missing.
        return python.waitForFinished(30000) && python.exitCode() == 0;
    }

private slots:
    void initTestCase() { QVERIFY(m_xvfb.start(1280, 800)); }

    // SubType 0 takes a screenshot, while 1 and 2 toggle screen and audio recording: the first
    // call starts, the next call stops.
    void capturesAndRecordingsThroughThePage()
    {
        Session session;
        QVERIFY(start(session));
        PageClient page;
        QVERIFY(page.open(54466));
        // Before the plug-in's SubMsg 3 answer the screenshot request gets 401013. The same
        // request after it gets 100 below.
        QCOMPARE(autoTest(page, 0).value("Ret").toInt(), 401013);
        pluginAnswers(page, 3, session);
        // The folder comes from autoTest's default Module and Cases.
        const QString folder = session.root() + "/Video/Live";

        const QJsonObject shot = autoTest(page, 0);
        QCOMPARE(shot.value("Ret").toInt(), 100);
        QCOMPARE(shot.value("ResultFilePath").toString(), folder);
        // The screenshot matches the Xvfb size, 1280x800, while the recording below is checked at
        // 1920x1080.
        QCOMPARE(QImage(onlyFile(folder, "ScreenShot_*.png")).size(), QSize(1280, 800));

        QJsonObject record = autoTest(page, 1);
        QCOMPARE(record.value("Ret").toInt(), 100);
        QCOMPARE(record.value("bRecord").toBool(), true);
        const QString video = startedRecording(folder);
        QVERIFY(!video.isEmpty());
        // The same SubType again stops the recording, and bRecord reports the new state.
        record = autoTest(page, 1);
        QCOMPARE(record.value("bRecord").toBool(), false);
        QCOMPARE(record.value("ResultFilePath").toString(), folder);
        // The stop is answered before the file may be complete, so this polls until ffprobe reads
        // a stream.
        const QJsonObject stream = finishedRecording(video);
        QCOMPARE(stream.value("codec_name").toString(), QStringLiteral("h264"));
        QCOMPARE(stream.value("width").toInt(), 1920);
        QCOMPARE(stream.value("height").toInt(), 1080);

        // No audio input: the start fails cleanly and leaves nothing behind.
        const QJsonObject audio = autoTest(page, 2);
        // This session was started with the default PULSE_SERVER, so no audio server is reachable.
        QCOMPARE(audio.value("Ret").toInt(), 401021);
        QCOMPARE(audio.value("bAudioRecord").toBool(), false);
        // Temp.raw in the program's folder is where samples gather while audio records, as
        // audioThroughThePage shows.
        QVERIFY(!QFileInfo::exists(session.sentamo.bin().filePath("Temp.raw")));
    }

    void endOfTestStopsTheRecordingAndClosesTheReport()
    {
        Session session;
        QVERIFY(start(session));
        PageClient page;
        QVERIFY(page.open(54466));
        pluginAnswers(page, 3, session);
        // The first SubType 9 carries SheetHead, the column heads; the later SubType 9 leaves them
        // out.
        QCOMPARE(autoTest(page, 9,
                          {{"CasesLevel", "High"},
                           {"TestResult", "Pass"},
                           {"SheetHead", QJsonArray{"M", "C", "L", "R"}}})
                     .value("Ret")
                     .toInt(),
                 100);
        QCOMPARE(autoTest(page, 1).value("bRecord").toBool(), true);
        const QString video = startedRecording(session.root() + "/Video/Live");
        QVERIFY(!video.isEmpty());

        // The plug-in's end-of-test answer is expected to stop the recording without any stop
        // request from the page.
        pluginAnswers(page, 17, session);
        QCOMPARE(finishedRecording(video).value("codec_name").toString(), QStringLiteral("h264"));
        // After the end of the test, the same SubType 9 gets 401016 instead of 100.
        QCOMPARE(autoTest(page, 9, {{"CasesLevel", "High"}, {"TestResult", "Pass"}})
                     .value("Ret")
                     .toInt(),
                 401016);
        // Even with an empty FilePath the answer names a path, and the next checks require it to
        // be an .xlsx file that exists.
        const QJsonObject exported = autoTest(page, 16, {{"FileType", 3}, {"FilePath", ""}});
        QCOMPARE(exported.value("Ret").toInt(), 100);
        QVERIFY(exported.value("FilePath").toString().endsWith(".xlsx"));
        QVERIFY(QFileInfo::exists(exported.value("FilePath").toString()));
    }

    void audioThroughThePage()
    {
        // A real PulseAudio server whose address becomes Sentamo's PULSE_SERVER.
        PulseAudioServer audio;
        QVERIFY(audio.start());
        Session session;
        QVERIFY(start(session, audio.serverAddress()));
        PageClient page;
        QVERIFY(page.open(54466));
        pluginAnswers(page, 3, session);
        QJsonObject answer = autoTest(page, 2);
        QCOMPARE(answer.value("Ret").toInt(), 100);
        QCOMPARE(answer.value("bAudioRecord").toBool(), true);
        const QString samples = session.sentamo.bin().filePath("Temp.raw");
        // Waits until more than 16000 bytes of samples have gathered, so the stop below has real
        // audio to write.
        QVERIFY(waitUntil([&] { return QFileInfo(samples).size() > 16000; }));
        answer = autoTest(page, 2);
        QCOMPARE(answer.value("Ret").toInt(), 100);
        QCOMPARE(answer.value("bAudioRecord").toBool(), false);
        const QString folder = session.root() + "/Video/Live";
        QCOMPARE(answer.value("ResultFilePath").toString(), folder);
        // The stop writes one AudioRecord_*.wav into Video/Live. ffprobe reports sample_rate as a
        // JSON string, hence toString().toInt().
        const QJsonObject stream = probe(onlyFile(folder, "AudioRecord_*.wav"));
        QCOMPARE(stream.value("codec_name").toString(), QStringLiteral("pcm_s16le"));
        QVERIFY(stream.value("sample_rate").toString().toInt() > 0);
    }

    // Each tab has its own tests: another tab's state starts empty, it cannot take the screen
    // recorder, and its close leaves the first tab's state and recording alone.
    void closingOneTabEndsOnlyItsOwnTests()
    {
        Session session;
        QVERIFY(start(session));
        // The process id is what sessionPluginCount is asked about. The test expects it at 1 after
        // the second page closes and at 0 after the first.
        const qint64 sentamo = session.sentamo.process().process().processId();
        PageClient first;
        QVERIFY(first.open(54466));
        pluginAnswers(first, 3, session);
        QCOMPARE(autoTest(first, 1).value("bRecord").toBool(), true);
        const QString video = startedRecording(session.root() + "/Video/Live");
        QVERIFY(!video.isEmpty());

        {
            PageClient second;
            QVERIFY(second.open(54466));
            // The first page's test has begun, yet the new page still gets 401013, so test state
            // is per page.
            QCOMPARE(autoTest(second, 0).value("Ret").toInt(), 401013);
            pluginAnswers(second, 3, session);
            // The first page holds the screen recorder, so this page's start gets 401036 and
            // bRecord false.
            const QJsonObject refused = autoTest(second, 1);
            QCOMPARE(refused.value("Ret").toInt(), 401036);
            QCOMPARE(refused.value("bRecord").toBool(), false);
            second.close();
        }
        // The first page is checked only once the count has dropped to 1, so the close has taken
        // effect.
        QVERIFY(waitUntil([&] { return sessionPluginCount(sentamo) == 1; }));
        QCOMPARE(autoTest(first, 0).value("Ret").toInt(), 100);
        const QJsonObject stopped = autoTest(first, 1);
        QCOMPARE(stopped.value("Ret").toInt(), 100);
        QCOMPARE(stopped.value("bRecord").toBool(), false);
        QCOMPARE(finishedRecording(video).value("codec_name").toString(), QStringLiteral("h264"));

        // The tab's own close stops its recording.
        QCOMPARE(autoTest(first, 1, {{"Cases", "Again"}}).value("bRecord").toBool(), true);
        const QString second = startedRecording(session.root() + "/Video/Again");
        QVERIFY(!second.isEmpty());
        // The page closes with no stop request. Once the count reaches 0, the recording must still
        // be a readable h264 file.
        first.close();
        QVERIFY(waitUntil([&] { return sessionPluginCount(sentamo) == 0; }));
        QCOMPARE(finishedRecording(second).value("codec_name").toString(), QStringLiteral("h264"));
    }

    // A screen recording whose display accepts the connection and never answers: another
    // tab is answered at once meanwhile, the start itself fails once its open is given up, and
    // further starts on that display fail at once instead of each waiting on it for good.
    void hangingDisplayHoldsUpNoTab()
    {
        HangingDisplay hanging;
        QVERIFY(hanging.start());
        Session session;
        // No audio server, and the display is the one that never answers.
        QVERIFY(start(session, QStringLiteral("unix:/nonexistent"), hanging.display()));
        PageClient recording;
        QVERIFY(recording.open(54466));
        pluginAnswers(recording, 3, session);
        PageClient other;
        QVERIFY(other.open(54466));
        // send is used instead of ask so the test does not block on this answer. MsgID "start"
        // lets the late answer be recognised.
        recording.send(R"({"MainType":301,"SubType":1,"MsgID":"start","Module":"V","Cases":"C"})");

        // Three SubType 24 requests on the other page must each come back, with their own MsgID,
        // in under 1000 ms while the start is still pending.
        for (int i = 0; i < 3; ++i) {
            QElapsedTimer timer;
            timer.start();
            other.send(R"({"MainType":301,"SubType":24,"MsgID":"other"})");
            const QJsonObject answer = QJsonDocument::fromJson(other.next().toUtf8()).object();
            const qint64 elapsed = timer.elapsed();
            QCOMPARE(answer.value("MsgID").toString(), QStringLiteral("other"));
            QVERIFY2(elapsed < 1000, qPrintable(QString::number(elapsed)));
        }
        // The recording page had no answer while the other page was being served. next() then
        // takes the start's eventual reply.
        QCOMPARE(recording.pending(), 0);
        const QJsonObject failed = QJsonDocument::fromJson(recording.next().toUtf8()).object();
        QCOMPARE(failed.value("MsgID").toString(), QStringLiteral("start"));
        QCOMPARE(failed.value("Ret").toInt(), 401036);
        QCOMPARE(failed.value("bRecord").toBool(), false);
        // The failed start leaves no file in V/C.
        QVERIFY(QDir(session.root() + "/V/C").entryList(QDir::Files).isEmpty());

        // The other page needs its own SubMsg 3 answer before its recording start is judged.
        pluginAnswers(other, 3, session);
        // The recording page tries twice and the other page once. Each attempt must fail with
        // 401036 within 1000 ms, so the given-up display is not waited on again.
        for (PageClient* page : {&recording, &recording, &other}) {
            QElapsedTimer timer;
            timer.start();
            const QJsonObject again = autoTest(*page, 1, {{"Module", "V"}, {"Cases", "C"}});
            const qint64 elapsed = timer.elapsed();
            QCOMPARE(again.value("Ret").toInt(), 401036);
            QCOMPARE(again.value("bRecord").toBool(), false);
            QVERIFY2(elapsed < 1000, qPrintable(QString::number(elapsed)));
        }
    }

    // An import that is refused leaves no folder: none at all on a first import, and beside an
    // earlier import (of the same second or not) that one as it was.
    void refusedImportsLeaveNothing()
    {
        Session session;
        QVERIFY(start(session));
        PageClient page;
        QVERIFY(page.open(54466));
        const QString customConfig = session.sentamo.bin().filePath("CustomConfig");
        const QString broken = session.work.filePath("broken.zip");
        // Plain text under a .zip name.
        QVERIFY(writeFile(broken, "no zip at all"));
        const QString hostile = session.work.filePath("hostile.zip");
        // One entry is valid and one climbs two folders up, so the archive holds a mix.
        QVERIFY(makeZip(hostile, {"JsonConfig/a.json", "{}", "../../escaped.json", "{}"}));
        const QString sound = session.work.filePath("sound.zip");
        QVERIFY(makeZip(sound, {"JsonConfig/a.json", "{\"A\":1}"}));

        // Before any import succeeds, neither archive may create the CustomConfig folder itself.
        for (const QString& refused : {broken, hostile}) {
            QCOMPARE(autoTest(page, 21, {{"ImportZipFilePath", refused}}).value("Ret").toInt(),
                     401032);
            QVERIFY2(!QFileInfo::exists(customConfig), qPrintable(refused));
        }

        // A good import makes exactly one folder inside CustomConfig, whose contents are compared
        // after each refusal below.
        const QJsonObject imported = autoTest(page, 21, {{"ImportZipFilePath", sound}});
        QCOMPARE(imported.value("Ret").toInt(), 100);
        const QStringList folders = QDir(customConfig).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        QCOMPARE(folders.size(), 1);
        for (const QString& refused : {broken, hostile}) {
            QCOMPARE(autoTest(page, 21, {{"ImportZipFilePath", refused}}).value("Ret").toInt(),
                     401032);
            QCOMPARE(QDir(customConfig).entryList(QDir::Dirs | QDir::NoDotAndDotDot), folders);
            QCOMPARE(readFile(customConfig + "/" + folders.first() + "/JsonConfig/a.json"),
                     QByteArray("{\"A\":1}"));
        }
    }

    // The packages' folder beside the program, when another account could steer it: the
    // program's folder is a sticky folder everybody may write, and "CustomConfig" there is a link
    // (that account could have made it). Import and export answer 401002, and nothing is made
    // or written through the link.
    void packagesFolderOthersCouldSteer_data()
    {
        // One row per request: 21 imports a package, 22 exports one.
        QTest::addColumn<int>("subType");
        QTest::newRow("import") << 21;
        QTest::newRow("export") << 22;
    }

    void packagesFolderOthersCouldSteer()
    {
        QFETCH(int, subType);
        Session session;
        const QString target = session.work.filePath("target");
        QVERIFY(writeFile(target + "/secret.txt", "secret"));
        // 01777 sets the sticky bit and lets every account write the program's folder. This is
        // done before the start so Sentamo finds it in that state.
        QVERIFY(::chmod(QFile::encodeName(session.sentamo.bin().path()).constData(), 01777) == 0);
        // CustomConfig becomes a symbolic link to a folder that already holds a file.
        QVERIFY(QFile::link(target, session.sentamo.bin().filePath("CustomConfig")));
        QVERIFY(start(session));
        PageClient page;
        QVERIFY(page.open(54466));
        const QString package = session.work.filePath("config.zip");
        QVERIFY(makeZip(package, {"JsonConfig/a.json", "{}"}));

        const QJsonObject answer = subType == 21
                                       ? autoTest(page, 21, {{"ImportZipFilePath", package}})
                                       : autoTest(page, 22,
                                                  {{"ExportDirectory", session.work.path()},
                                                   {"JsonConfigStr", "{}"},
                                                   {"LocalPlayBackVideoPath", ""},
                                                   {"LocalUpgradeFilePath", ""}});
        // Import and export both get 401002.
        QCOMPARE(answer.value("Ret").toInt(), 401002);
        // The link's target still holds only secret.txt.
        QCOMPARE(QDir(target).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 QStringList{"secret.txt"});
        // The export made no zip in the work folder, which holds only the test's own config.zip.
        QCOMPARE(QDir(session.work.path()).entryList({"*.zip"}), QStringList{"config.zip"});
    }

    void configurationPackagesBothWays()
    {
        Session session;
        QVERIFY(start(session));
        PageClient page;
        QVERIFY(page.open(54466));
        // A small file named .h264 that the export packs under LocalPlayback.
        const QString video = session.work.filePath("clip.h264");
        QFile videoFile(video);
        QVERIFY(videoFile.open(QIODevice::WriteOnly));
        videoFile.write("video");
        videoFile.close();

        // Non-ASCII text in the JSON checks that the string returns unchanged after an export and
        // import.
        const QString json = QStringLiteral(R"({"Osd":"视频","Port":554})");
        // With an empty ExportDirectory the package is put in CustomConfig, named Custom_ plus 14
        // digits and .zip.
        const QJsonObject exported = autoTest(page, 22,
                                              {{"ExportDirectory", ""},
                                               {"JsonConfigStr", json},
                                               {"LocalPlayBackVideoPath", video},
                                               {"LocalUpgradeFilePath", ""}});
        QCOMPARE(exported.value("Ret").toInt(), 100);
        const QString package = exported.value("ExportPath").toString();
        QCOMPARE(QFileInfo(package).absolutePath(), session.sentamo.bin().filePath("CustomConfig"));
        QVERIFY(QRegularExpression("/Custom_\\d{14}\\.zip$").match(package).hasMatch());
        // The JSON is stored as JsonConfig/TempJson.json and the video under LocalPlayback by its
        // file name.
        QCOMPARE(zipEntries(package),
                 (QStringList{"JsonConfig/TempJson.json", "LocalPlayback/clip.h264"}));

        // A later export holds only what it names: no playback video of the earlier one, and an
        // upgrade file picked from the work folder itself is kept.
        const QString upgrade = session.work.filePath("fw.bin");
        QVERIFY(writeFile(upgrade, "firmware"));
        const QJsonObject withUpgrade = autoTest(page, 22,
                                                 {{"ExportDirectory", session.work.path()},
                                                  {"JsonConfigStr", json},
                                                  {"LocalPlayBackVideoPath", ""},
                                                  {"LocalUpgradeFilePath", upgrade}});
        QCOMPARE(withUpgrade.value("Ret").toInt(), 100);
        QCOMPARE(zipEntries(withUpgrade.value("ExportPath").toString()),
                 (QStringList{"JsonConfig/TempJson.json", "LocalUpgrade/fw.bin"}));
        // The upgrade path points inside Sentamo's CustomConfig folder, and the package must still
        // hold it as LocalUpgrade/fw.bin.
        const QJsonObject fromWork = autoTest(
            page, 22,
            {{"ExportDirectory", session.work.path()},
             {"JsonConfigStr", json},
             {"LocalPlayBackVideoPath", ""},
             {"LocalUpgradeFilePath",
              session.sentamo.bin().filePath("CustomConfig/CustomConfig/LocalUpgrade/fw.bin")}});
        QCOMPARE(fromWork.value("Ret").toInt(), 100);
        QCOMPARE(zipEntries(fromWork.value("ExportPath").toString()),
                 (QStringList{"JsonConfig/TempJson.json", "LocalUpgrade/fw.bin"}));
        // No Export-* folder is left in CustomConfig after the three exports.
        QCOMPARE(QDir(session.sentamo.bin().filePath("CustomConfig"))
                     .entryList({"Export-*"}, QDir::Dirs),
                 QStringList());

        // The first package is imported again. It had no upgrade file, so LocalUpgrade comes back
        // empty.
        const QJsonObject imported = autoTest(page, 21, {{"ImportZipFilePath", package}});
        QCOMPARE(imported.value("Ret").toInt(), 100);
        QCOMPARE(imported.value("JsonConfigData").toString(), json);
        const QString playback = imported.value("LocalPlayback").toString();
        QVERIFY(playback.startsWith(session.sentamo.bin().filePath("CustomConfig/")));
        QVERIFY(playback.endsWith("/LocalPlayback/clip.h264"));
        QCOMPARE(imported.value("LocalUpgrade").toString(), QString());

        // Missing keys, files that are not zips and entries that would leave the folder.
        QCOMPARE(
            autoTest(
                page, 22,
                {{"ExportDirectory", ""}, {"JsonConfigStr", json}, {"LocalPlayBackVideoPath", ""}})
                .value("Ret")
                .toInt(),
            401015);
        // An existing file that is not a zip gets 401035. A path to nothing gets 401007.
        QCOMPARE(autoTest(page, 21, {{"ImportZipFilePath", video}}).value("Ret").toInt(), 401035);
        QCOMPARE(autoTest(page, 21, {{"ImportZipFilePath", video + ".zip"}}).value("Ret").toInt(),
                 401007);
        // The name ends in upper-case .ZIP. It is still answered 401032, like the other archives
        // with an entry leaving the folder, not 401035 like the non-zip file.
        const QString hostile = session.work.filePath("hostile.ZIP");
        QVERIFY(makeZip(hostile, {"../../escaped.json", "{}", "JsonConfig/a.json", "[1]"}));
        // Imported whole or not at all.
        const QJsonObject guarded = autoTest(page, 21, {{"ImportZipFilePath", hostile}});
        QCOMPARE(guarded.value("Ret").toInt(), 401032);
        // The valid JsonConfig/a.json entry is not handed back either.
        QCOMPARE(guarded.value("JsonConfigData").toString(), QString());
        // Both the program's folder and its parent are checked for the escaped entry.
        QVERIFY(!QFileInfo::exists(session.sentamo.bin().filePath("escaped.json")));
        QVERIFY(!QFileInfo::exists(session.sentamo.bin().filePath("../escaped.json")));
    }
};

// Runs with a QCoreApplication, which start() needs for applicationDirPath.
QTEST_GUILESS_MAIN(TestAutoTestSession)

#include "tst_autotest_session.moc"
