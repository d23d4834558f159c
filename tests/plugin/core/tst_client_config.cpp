// The settings page's requests through the dispatcher: the folders and file types of
// "ClientCfg.ini", the alarm-type switches and the chooser program "Browse".
#include <QtTest>

#include "DispatcherProbe.h"
#include "plugin/base/LightWeightLog.h"
#include "plugin/core/CPluginManage.h"
#include "plugin/media/LocalInfo.h"
#include "tests/support/PageMessages.h"

namespace {

// The twelve switch names the alarm-type requests carry; both alarm tests walk this list to check
// every name, so a name left out here is never checked.
const char* const kAlarmTypes[] = {"Prompt",     "all",       "Motion",   "Blind",
                                   "Loss",       "IO",        "Analyze",  "Human",
                                   "FaceDetect", "DiskError", "DiskFull", "Carshape"};

// Records its arguments in `folder`, prints the chosen bytes and exits as the test sets it up
// there; waits while a "hold" file exists, like a dialog the user has not answered yet.
QByteArray chooserScript(const QString& folder)
{
    // The folder is spliced into a single-quoted shell assignment. Each run appends its argument
    // line to chooser-calls, which chooserCalls() splits into one entry per run. With no
    // chooser-output file the script prints nothing, and with no chooser-exit file it exits with
    // 0.
    return "here='" + folder.toUtf8() + R"('
echo "$@" >> "$here/chooser-calls"
while [ -e "$here/chooser-hold" ]; do sleep 0.02; done
cat "$here/chooser-output" 2>/dev/null
exit $(cat "$here/chooser-exit" 2>/dev/null || echo 0)
)";
}

} // namespace

// One DispatcherProbe serves every slot, and the slots run in the order declared, so the settings
// file, the probe's message list and m_nMsgId carry over from test to test. Tests that need a
// fresh file remove ClientCfg.ini themselves.
class TestClientConfig : public QObject
{
    Q_OBJECT

    QTemporaryDir m_root; // <root>/bin beside Sentamo, <root>/bin/x64 the plug-in's folder
    // Created in initTestCase and reset in cleanupTestCase. Its message list grows over the whole
    // run, so helpers note its size before a request and search only the messages after that
    // index.
    std::unique_ptr<DispatcherProbe> m_pProbe;
    // Raised by choose() for each chooser request, so each late answer can be told apart by its
    // id; chooserLocations reads it back to build the answer it expects.
    int m_nMsgId = 0;

    QString bin(const QString& name = QString()) const { return m_root.filePath("bin/" + name); }
    // ClientCfg.ini and SentamoVersion.ini are read and written here, one folder below bin.
    QString appFolder() const { return bin("x64"); }

    // For requests answered at once; a chooser request is answered later and goes through choose()
    // instead.
    QJsonObject ask(const QString& request) { return m_pProbe->answerTo(request); }

    // Truncate keeps a shorter output from leaving bytes of an earlier row behind. For example, an
    // empty output with code 1 makes the script print nothing and exit 1, as in the "cancelled"
    // row.
    void setChooser(const QByteArray& output, int exitCode)
    {
        QFile file(bin("chooser-output"));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(output);
        file.close();
        QFile code(bin("chooser-exit"));
        QVERIFY(code.open(QIODevice::WriteOnly | QIODevice::Truncate));
        code.write(QByteArray::number(exitCode));
    }

    // The open is not checked: when the file is absent, readAll gives nothing and the list is
    // empty, which means no chooser has run. Each entry is one run's arguments, such as "0 0".
    QStringList chooserCalls() const
    {
        QFile file(bin("chooser-calls"));
        file.open(QIODevice::ReadOnly);
        return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
    }

    // Sends a chooser request and waits for its late answer.
    QJsonObject choose(int mainType, int subType)
    {
        // Pre-increment, so the first chooser request gets id 1 and every later one a new id.
        const int id = ++m_nMsgId;
        // Index of the first message that can belong to this request, so that an earlier answer
        // with the same type is skipped.
        const int from = m_pProbe->messages().size();
        m_pProbe->request(QStringLiteral(R"({"MainType":%1,"SubType":%2,"MsgID":%3})")
                              .arg(mainType)
                              .arg(subType)
                              .arg(id));
        // Blocks until a message with this main type and id appears after index from.
        return m_pProbe->answer(mainType, id, from);
    }

private slots:
    void initTestCase()
    {
        m_pProbe = std::make_unique<DispatcherProbe>(appFolder());
        QVERIFY(writeStandinProgram(bin("Browse"), chooserScript(bin())));
    }

    // Drops the dispatcher when the run ends, while the temporary folder still exists.
    void cleanupTestCase() { m_pProbe.reset(); }

    void readAnswersWhatWasSaved()
    {
        {
            // The braces end both QSettings objects before the requests, so their values are
            // already in the files when the dispatcher reads them. CaptureType 1 comes back in the
            // read as CapFileType.
            QSettings settings(appFolder() + "/ClientCfg.ini", QSettings::IniFormat);
            settings.setValue("Info/CaptureType", 1);
            // These two values come back unchanged as ToolVersion and ToolDate.
            QSettings version(appFolder() + "/SentamoVersion.ini", QSettings::IniFormat);
            version.setValue("Tool/version", "2.1.0.7");
            version.setValue("Tool/date", "2025-03-01");
        }
        // A name with a non-ASCII letter checks that the folder comes back through the save and
        // the read unchanged.
        const QString recPath = m_root.filePath("Aufnahmen-\u00fc");
        const QJsonObject saved =
            ask(QStringLiteral(R"({"MainType":18,"SubType":50,"MsgID":1,"RecPath":"%1",)"
                               R"("CapPath":"/tmp/cap","DownPath":"/tmp/down","RecordType":2,)"
                               R"("ImageType":1,"VideoType":2})")
                    .arg(recPath));
        // The save answer echoes the three folders and Ret 100, but none of the type fields.
        QCOMPARE(saved, (QJsonObject{{"Msg", 18},
                                     {"SubMsg", 50},
                                     {"MsgID", 1},
                                     {"RecPath", recPath},
                                     {"CapPath", "/tmp/cap"},
                                     {"DownPath", "/tmp/down"},
                                     {"Ret", 100}}));
        // This is the first save of the run, so exactly one log line shows that the save reached
        // the settings.
        QCOMPARE(m_pProbe->log().count("save config path"), 1);

        // A string MsgID comes back as a string: ids are echoed with their JSON type.
        const QJsonObject read = ask(R"({"MainType":18,"SubType":51,"MsgID":"r"})");
        // The read joins the version file, the CaptureType written directly and the saved fields;
        // the saved RecordType 2 comes back as RecordFileType.
        QCOMPARE(read, (QJsonObject{{"Msg", 18},
                                    {"SubMsg", 51},
                                    {"MsgID", "r"},
                                    {"ToolVersion", "2.1.0.7"},
                                    {"ToolDate", "2025-03-01"},
                                    {"CapFileType", 1},
                                    {"RecordFileType", 2},
                                    {"ImageType", 1},
                                    {"VideoType", 2},
                                    {"RecPath", recPath},
                                    {"CapPath", "/tmp/cap"},
                                    {"DownPath", "/tmp/down"},
                                    {"Ret", 100}}));
    }

    // A folder the settings could not hold whole, or one that is relative or climbs with
    // "..", is refused, and every setting stays as it was.
    void unsafeFoldersAreRefused_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("folder");
        // 5 + 255 = 260 characters in all.
        QTest::newRow("too long") << "RecPath"
                                  << "/tmp/" + QString(255, 'r');
        QTest::newRow("relative") << "DownPath"
                                  << "Device/Download";
        // Refused like the relative row, even though the text begins with a drive letter.
        QTest::newRow("a Windows drive") << "RecPath"
                                         << "C:\\Record";
        QTest::newRow("climbing") << "CapPath"
                                  << "/tmp/cap/../../etc";
        // Backslashes count as separators when "..".
        QTest::newRow("climbing with backslashes") << "DownPath"
                                                   << "/tmp\\..\\etc";
    }

    // A valid save comes first. Then the same request is sent with one folder replaced and
    // RecordType changed to 2, so a save applied only in part would show up in RecordFileType.
    void unsafeFoldersAreRefused()
    {
        QFETCH(QString, key);
        QFETCH(QString, folder);
        const QString save = QStringLiteral(R"({"MainType":18,"SubType":50,"MsgID":1,)"
                                            R"("RecPath":"/tmp/rec","CapPath":"/tmp/cap",)"
                                            R"("DownPath":"/tmp/down","RecordType":0,)"
                                            R"("ImageType":0,"VideoType":0})");
        QCOMPARE(ask(save)["Ret"].toInt(), 100);
        QJsonObject request = QJsonDocument::fromJson(save.toUtf8()).object();
        request[key] = folder;
        request["RecordType"] = 2;
        const QJsonObject refused =
            ask(QString::fromUtf8(QJsonDocument(request).toJson(QJsonDocument::Compact)));
        // The refusal echoes the rejected folder under its own key.
        QCOMPARE(refused["Ret"].toInt(), 1016);
        QCOMPARE(refused[key].toString(), folder);

        const QJsonObject read = ask(R"({"MainType":18,"SubType":51,"MsgID":"r"})");
        QCOMPARE(read["RecPath"].toString(), QStringLiteral("/tmp/rec"));
        QCOMPARE(read["CapPath"].toString(), QStringLiteral("/tmp/cap"));
        QCOMPARE(read["DownPath"].toString(), QStringLiteral("/tmp/down"));
        // RecordFileType is still 0, so the type fields of the refused save were not applied
        // either.
        QCOMPARE(read["RecordFileType"].toInt(), 0);
    }

    void otherSubTypesAreRefused_data()
    {
        QTest::addColumn<QString>("request");
        QTest::addColumn<QString>("answer");
        QTest::newRow("18/52") << R"({"MainType":18,"SubType":52,"MsgID":1})"
                               << R"({"Msg":18,"SubMsg":52,"MsgID":1,"Ret":1020})";
        QTest::newRow("18/54") << R"({"MainType":18,"SubType":54,"MsgID":1})"
                               << R"({"Msg":18,"SubMsg":54,"MsgID":1,"Ret":1020})";
        QTest::newRow("25/2") << R"({"MainType":25,"SubType":2,"MsgID":1})"
                              << R"({"Msg":25,"SubMsg":2,"MsgID":1,"Ret":1020})";
        // The request has no MsgID, so the answer's MsgID is null. A number where a folder belongs
        // gives 1016, not the 1020 that unknown subtypes get.
        QTest::newRow("mistyped folder") << R"({"MainType":18,"SubType":50,"RecPath":5})"
                                         << R"({"Msg":18,"SubMsg":50,"MsgID":null,"Ret":1016})";
    }

    void otherSubTypesAreRefused()
    {
        QFETCH(QString, request);
        QFETCH(QString, answer);
        // Comparing with a list of one shows that each request gets exactly one answer, never a
        // second one.
        QCOMPARE(m_pProbe->answersTo(request), QList<QJsonObject>({jsonObject(answer)}));
        // No chooser has run yet in this run, so any run caused by these requests would show up
        // here.
        QCOMPARE(chooserCalls(), QStringList());
    }

    // Nothing can be written where the settings file should be, not even by root: both saves
    // fail and leave nothing behind that a later save could write after all.
    void settingsThatCannotBeWrittenFail()
    {
        const QString config = appFolder() + "/ClientCfg.ini";
        const QString save = QStringLiteral(R"({"MainType":18,"SubType":50,"MsgID":1,)"
                                            R"("RecPath":"%1","CapPath":"/c","DownPath":"/d",)"
                                            R"("RecordType":0,"ImageType":0,"VideoType":0})");
        // /kept is the value that must survive the failed saves below.
        QCOMPARE(ask(save.arg("/kept")).value("Ret"), QJsonValue(100));
        // The file is moved aside and a folder takes its name, so any write to it fails.
        QVERIFY(QFile::rename(config, config + ".kept"));
        QVERIFY(QDir().mkdir(config));
        // The save is refused with 1016.
        QCOMPARE(ask(save.arg("/lost")).value("Ret"), QJsonValue(1016));
        // Storing an alarm switch goes to the same file and is refused as well.
        QCOMPARE(ask(R"({"MainType":14,"MsgID":2,"alarmtype":{"Motion":true}})").value("Ret"),
                 QJsonValue(1016));
        // The real file goes back in place before the next successful write.
        QVERIFY(QDir().rmdir(config));
        QVERIFY(QFile::rename(config + ".kept", config));

        // This write succeeds. If the refused values had stayed pending in memory, this write
        // would flush /lost or Motion=true into the file.
        QCOMPARE(ask(R"({"MainType":14,"MsgID":3,"alarmtype":{"IO":true}})").value("Ret"),
                 QJsonValue(100));
        // What the next start reads: the file itself, not the settings of this process.
        QFile file(config);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray text = file.readAll();
        // QVERIFY2 prints the file's text on failure.
        QVERIFY2(text.contains("RecPath=/kept"), text.constData());
        QVERIFY(!text.contains("/lost"));
        QVERIFY(text.contains("IO=true"));
        // Motion=false appears although the request named only IO, so a store writes every switch
        // and writes the absent ones as false.
        QVERIFY(text.contains("Motion=false"));
        // The read also gives /kept, so the refused save changed nothing in memory either.
        QCOMPARE(ask(R"({"MainType":18,"SubType":51,"MsgID":4})").value("RecPath"),
                 QJsonValue("/kept"));
    }

    void chooserAnswers_data()
    {
        QTest::addColumn<int>("mainType");
        QTest::addColumn<int>("subType");
        QTest::addColumn<QString>("arguments");
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QJsonObject>("expected"); // besides "Msg", "SubMsg", "MsgID"

        const QByteArray folder = "/home/user/Captures\n"; // the line feed is part of the path
        // The trailing line feed printed by the chooser stays in Path.
        QTest::newRow("capture folder") << 18 << 48 << "0 0" << folder << 0
                                        << QJsonObject{{"Path", QString(folder)}, {"nRet", 100}};
        QTest::newRow("record folder") << 18 << 49 << "1 0" << folder << 0
                                       << QJsonObject{{"Path", QString(folder)}, {"nRet", 100}};
        QTest::newRow("download folder") << 18 << 53 << "2 0" << folder << 0
                                         << QJsonObject{{"Path", QString(folder)}, {"nRet", 100}};
        // A path with a space comes back whole; this row records "9 1".
        QTest::newRow("any file") << 18 << 55 << "9 1" << QByteArray("/a b/c.txt") << 0
                                  << QJsonObject{{"Path", "/a b/c.txt"}, {"nRet", 100}};
        // Subtypes 48 and 56 both run the chooser with "0 0".
        QTest::newRow("capture folder again")
            << 18 << 56 << "0 0" << folder << 0
            << QJsonObject{{"Path", QString(folder)}, {"nRet", 100}};
        QTest::newRow("record file") << 18 << 57 << "3 1" << QByteArray("/r/01.h264") << 0
                                     << QJsonObject{{"Path", "/r/01.h264"}, {"nRet", 100}};
        QTest::newRow("upgrade file, settings page")
            << 18 << 58 << "4 1" << QByteArray("/f.bin") << 0
            << QJsonObject{{"Path", "/f.bin"}, {"nRet", 100}};
        // A non-zero exit with no output gives 1016 and no Path key.
        QTest::newRow("cancelled")
            << 18 << 48 << "0 0" << QByteArray() << 1 << QJsonObject{{"nRet", 1016}};
        // Exit 0 with empty output counts as success for main type 18, with an empty Path.
        QTest::newRow("chosen but printed nothing")
            << 18 << 49 << "1 0" << QByteArray() << 0 << QJsonObject{{"Path", ""}, {"nRet", 100}};
        // The printed bytes are read as UTF-8, so é comes back as the same letter.
        QTest::newRow("upgrade file") << 25 << 0 << "4 1" << QByteArray("/fw/\u00e9.bin") << 0
                                      << QJsonObject{{"Path", "/fw/\u00e9.bin"}, {"nRet", 100}};
        // Unlike 18/49, main type 25 refuses an empty choice with 1016.
        QTest::newRow("upgrade file, nothing printed")
            << 25 << 0 << "4 1" << QByteArray() << 0 << QJsonObject{{"nRet", 1016}};
        // A non-zero exit wins over a printed path.
        QTest::newRow("upgrade file, cancelled")
            << 25 << 0 << "4 1" << QByteArray("/f.bin") << 3 << QJsonObject{{"nRet", 1016}};
    }

    void chooserAnswers()
    {
        QFETCH(int, mainType);
        QFETCH(int, subType);
        QFETCH(QString, arguments);
        QFETCH(QByteArray, output);
        QFETCH(int, exitCode);
        QFETCH(QJsonObject, expected);
        // Removed so that the list holds this row's run only.
        QFile::remove(bin("chooser-calls"));
        setChooser(output, exitCode);

        QJsonObject answer = choose(mainType, subType);
        QCOMPARE(chooserCalls(), QStringList{arguments});
        // MsgID is dropped because its value depends on how many rows ran before.
        answer.remove("MsgID");
        // Msg and SubMsg come from the row, so the expected object holds only what differs from
        // row to row.
        expected.insert("Msg", mainType);
        expected.insert("SubMsg", subType);
        QCOMPARE(answer, expected);
    }

    // The dispatcher goes on with other requests while the user chooses.
    void chooserDoesNotHoldUpRequests()
    {
        setChooser("/x", 0);
        QFile hold(bin("chooser-hold"));
        QVERIFY(hold.open(QIODevice::WriteOnly));
        hold.close();
        const int from = m_pProbe->messages().size();
        m_pProbe->request(R"({"MainType":18,"SubType":48,"MsgID":77})");
        // Another request is answered while the chooser is still waiting.
        QCOMPARE(ask(R"({"MainType":15,"SubType":0,"MsgID":78})").value("Ret"), QJsonValue(100));
        // waitFor returns an empty object when nothing matches within its bound, so while the hold
        // file exists no answer to 77 has arrived.
        QVERIFY(
            m_pProbe
                ->waitFor([](const QJsonObject& m) { return m.value("MsgID") == 77; }, from, 200)
                .isEmpty());
        // Removing the hold file lets the script print and exit, and the delayed answer follows.
        QVERIFY(hold.remove());
        QCOMPARE(m_pProbe->answer(18, 77, from).value("Path"), QJsonValue("/x"));
    }

    // While the user has a chooser open, every other request for one is refused at once: a
    // page that asks again and again starts no process for each.
    void oneChooserAtATime()
    {
        QFile::remove(bin("chooser-calls"));
        setChooser("/first", 0);
        QFile hold(bin("chooser-hold"));
        QVERIFY(hold.open(QIODevice::WriteOnly));
        hold.close();
        const int from = m_pProbe->messages().size();
        m_pProbe->request(R"({"MainType":18,"SubType":48,"MsgID":"open"})");
        // Waits until the script has logged its run, so the chooser is open before the other
        // requests arrive.
        QVERIFY(waitUntil([&] { return chooserCalls().size() == 1; }));

        // Requests of several main types are all refused with 1016 while a chooser is open. The
        // answer to 5/33 carries "Ret", the others "nRet".
        const QList<QPair<QString, QJsonObject>> refused = {
            {R"({"MainType":18,"SubType":49,"MsgID":1})",
             {{"Msg", 18}, {"SubMsg", 49}, {"MsgID", 1}, {"nRet", 1016}}},
            {R"({"MainType":5,"SubType":33,"MsgID":2})",
             {{"Msg", 5}, {"SubMsg", 33}, {"MsgID", 2}, {"Ret", 1016}}},
            {R"({"MainType":25,"SubType":0,"MsgID":3})",
             {{"Msg", 25}, {"SubMsg", 0}, {"MsgID", 3}, {"nRet", 1016}}},
            {R"({"MainType":30,"SubType":0,"Channel":0,"MsgID":4})",
             {{"Msg", 30}, {"SubMsg", 0}, {"MsgID", 4}, {"nRet", 1016}}},
            {R"({"MainType":30,"SubType":1,"Channel":0,"MsgID":5})",
             {{"Msg", 30}, {"SubMsg", 1}, {"MsgID", 5}, {"nRet", 1016}}},
        };
        for (const auto& [request, answer] : refused)
            QCOMPARE(ask(request), answer);
        // Still one run: none of the refused requests started a process.
        QCOMPARE(chooserCalls().size(), 1);

        QVERIFY(hold.remove());
        // After the hold file is removed, the first request gets its own answer.
        QCOMPARE(
            m_pProbe->waitFor([](const QJsonObject& m) { return m.value("MsgID") == "open"; }, from)
                .value("Path"),
            QJsonValue("/first"));
        // Once it has ended, the next one opens.
        setChooser("/second", 0);
        QCOMPARE(choose(18, 49).value("Path"), QJsonValue("/second"));
    }

    // Another program the dispatcher runs is no chooser: it holds up none.
    void chooserOpensBesideOtherPrograms()
    {
        setChooser("/beside-other", 0);
        // A long sleep process, made on the worker thread with the dispatcher as parent, shows
        // that a child that is not the chooser does not block a chooser.
        QProcess* other = nullptr;
        m_pProbe->onWorker([&] {
            other = new QProcess(m_pProbe->dispatcher());
            other->start(QStringLiteral("sleep"), {QStringLiteral("30")});
            other->waitForStarted();
        });
        QCOMPARE(choose(18, 48).value("Path"), QJsonValue("/beside-other"));
        // Killed and deleted on the same worker thread that created it.
        m_pProbe->onWorker([&] {
            other->kill();
            other->waitForFinished();
            delete other;
        });
    }

    // The 64-bit plug-in runs one folder below Sentamo; the chooser beside it is taken first.
    void chooserLocations()
    {
        setChooser("/beside", 0);
        // With Browse in the plug-in's own folder, that copy is the one that runs.
        QVERIFY(QFile::rename(bin("Browse"), bin("x64/Browse")));
        QCOMPARE(choose(18, 48).value("Path"), QJsonValue("/beside"));

        // With no Browse in either folder, the request gets 1016 and one log line.
        QVERIFY(QFile::remove(bin("x64/Browse")));
        const QJsonObject none = choose(18, 48);
        // m_nMsgId is still the id choose() just used.
        QCOMPARE(none,
                 (QJsonObject{{"Msg", 18}, {"SubMsg", 48}, {"MsgID", m_nMsgId}, {"nRet", 1016}}));
        QCOMPARE(m_pProbe->log().count("no chooser program found"), 1);
        QVERIFY(writeStandinProgram(bin("Browse"), chooserScript(bin())));
    }

    void alarmTypesOfAFreshFile()
    {
        // Without a file, the read gives all twelve switches as false.
        QFile::remove(appFolder() + "/ClientCfg.ini");
        QJsonObject expected{{"Msg", 15}, {"SubMsg", 0}, {"MsgID", "a"}, {"Ret", 100}};
        QJsonObject types;
        for (const char* name : kAlarmTypes)
            types.insert(name, false);
        expected.insert("alarmtype", types);
        // SubType 4 is asked for, yet the answer carries SubMsg 0.
        QCOMPARE(ask(R"({"MainType":15,"SubType":4,"MsgID":"a"})"), expected);
    }

    void alarmTypesStored_data()
    {
        QTest::addColumn<QString>("types");
        QTest::addColumn<int>("ret");
        // Every name not listed here must read back false.
        QTest::addColumn<QStringList>("stored"); // names read back as true

        QTest::newRow("one set, the others absent")
            << R"({"Motion":true})" << 100 << QStringList{"Motion"};
        QTest::newRow("all set") << R"({"Prompt":true,"all":true,"Motion":true,"Blind":true,)"
                                    R"("Loss":true,"IO":true,"Analyze":true,"Human":true,)"
                                    R"("FaceDetect":true,"DiskError":true,"DiskFull":true,)"
                                    R"("Carshape":true})"
                                 << 100
                                 << QStringList{"Prompt",     "all",       "Motion",   "Blind",
                                                "Loss",       "IO",        "Analyze",  "Human",
                                                "FaceDetect", "DiskError", "DiskFull", "Carshape"};
        // A number counts as a switch: 1 reads back true, 0 false.
        QTest::newRow("numbers read as switches")
            << R"({"IO":1,"Loss":0})" << 100 << QStringList{"IO"};
        // A mistyped switch changes nothing.
        QTest::newRow("mistyped switch") << R"({"Prompt":true,"Analyze":true,"Human":"yes",)"
                                            R"("Carshape":true})"
                                         << 1016 << QStringList();
        // A string where the object belongs is refused with 1016.
        QTest::newRow("no object") << R"("all")" << 1016 << QStringList();
    }

    void alarmTypesStored()
    {
        QFETCH(QString, types);
        QFETCH(int, ret);
        QFETCH(QStringList, stored);
        // Removed so that switches stored by an earlier row do not read back here.
        QFile::remove(appFolder() + "/ClientCfg.ini");
        // The count before the request, so that exactly one new error line can be checked for each
        // refused row.
        const int errors = m_pProbe->log().count("store alarm type error");
        const QJsonObject answer = ask(
            QStringLiteral(R"({"MainType":14,"SubType":3,"MsgID":5,"alarmtype":%1})").arg(types));
        // Sent with SubType 3 but answered with SubMsg 0.
        QCOMPARE(answer, (QJsonObject{{"Msg", 14}, {"SubMsg", 0}, {"MsgID", 5}, {"Ret", ret}}));
        QCOMPARE(m_pProbe->log().count("store alarm type error"), errors + (ret == 100 ? 0 : 1));

        const QJsonObject read =
            ask(R"({"MainType":15,"SubType":0,"MsgID":6})").value("alarmtype").toObject();
        // Every name is checked, so a switch stored by mistake shows up as well as one missing.
        for (const char* name : kAlarmTypes)
            QCOMPARE(read.value(name).toBool(), stored.contains(name));
    }
};

// QTEST_MAIN runs the private slots in the order declared, which the state shared between tests
// depends on.
QTEST_MAIN(TestClientConfig)
#include "tst_client_config.moc"
