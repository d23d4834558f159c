/*
 * Tests how the firmware customiser handles a program's custom configuration. It covers importing
 * the .custom files of the program's CustomConfig folder into item files in the produce folder,
 * the bounds that import keeps, reading items back by name, merging a page's edited item into the
 * stored one, and the version, program information and language list kept beside them. Each test
 * makes a fresh CDiyFirmware and registers a session through addSession, whose record names a
 * custom and a produce folder under one temporary folder. The static writers are instead given a
 * folder directly. Written files are compared as parsed JSON unless the exact bytes matter.
 */
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include "DiyFixtures.h"
#include "FirmwareFixtures.h"
#include "host/core/CLogWriter.h"
#include "host/firmware/CDiyFirmware.h"
#include "host/firmware/IndentedJsonSize.h"

using namespace DiyFixtures;

namespace {

QJsonObject objectOf(const QByteArray& text)
{
    return QJsonDocument::fromJson(text).object();
}

QJsonObject objectOf(const QString& text)
{
    return objectOf(text.toUtf8());
}

} // namespace

// A program's custom configuration: imported per item, read, merged with the page's edits.
class TestDiyCustomConfig : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    // Counts sessions across every test and data row of the object, so each new session gets
    // folders no earlier test has used, even though each test builds its own firmware object.
    int m_nSession = 0;

    QString path(const QString& relative) const { return m_dir.filePath(relative); }

    // A session whose program's custom folder holds `customFiles`; the produce folder is new.
    int addSession(CDiyFirmware& firmware, const FileTree& customFiles, DIY_FIRMWARE_INFO& info)
    {
        // Pre-increment, so the first session is 1.
        const int session = ++m_nSession;
        auto record = std::make_unique<DIY_FIRMWARE_INFO>();
        record->szCustomPath = path(QStringLiteral("custom_%1").arg(session));
        record->szProducePath = path(QStringLiteral("Produce/p_%1").arg(session));
        record->szFirmName = "General_DVR_V4.bin";
        record->szHardware = "ABC_QRX04H-V2";
        record->szBuildTime = "2024-05-06";
        writeTree(record->szCustomPath, customFiles);
        // The test keeps a copy of the paths and details, since the record itself is moved into
        // the firmware below and is no longer reachable here.
        info = *record;
        firmware.addSessionInfo(session, std::move(record));
        return session;
    }

    QStringList produced(const DIY_FIRMWARE_INFO& info) const
    {
        return QDir(info.szProducePath).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        CLogWriter::getInstance()->setLogRoot(path("Log"), LOG_PURGE_NONE);
    }

    void importWritesOneFilePerItem()
    {
        CDiyFirmware firmware(path("app"));
        DIY_FIRMWARE_INFO info;
        const int session = addSession(
            firmware,
            {{"CustomConfig/General.custom",
              json("{'Location': {'TimeZone': 8}, 'Ntp': {'Enable': true}}")},
             {"CustomConfig/General.json", json("{'Skipped': 1}")},
             {"CustomConfig/Camera", json("[{'Mirror': false}]")},
             {"CustomConfig/Ability.custom", json("{'Talk': true}")},
             {"CustomConfig/Broken.custom", "{\n  \"Item\": {\"A\": 1},\n}"},
             {"CustomConfig/ExtDevIDConfig.custom", json("{'ExtDevIDCfg': {'OEMSelfDef': '12'}}")},
             {"CustomConfig/AppDowloadLink.custom", json("{'Link': 'http://example'}")},
             {"CustomConfig/ColorConfig.custom", json("{'Brightness': 50}")},
             {"CustomConfig/BaseStationAlarmFunc.custom", json("{'On': 1}")},
             {"CustomConfig/Folder.custom/inside", "{}"}},
            info);
        CUnpackBudget budget;
        QCOMPARE(firmware.readProgromCustom(session, budget), 100);
        // The expected names show the import rules: General.custom is split into one item per
        // top-level member, the trailing comma of Broken.custom is repaired, and Camera,
        // ExtDevIDConfig and AppDowloadLink become one item each. General.json, ColorConfig,
        // BaseStationAlarmFunc and the folder named Folder.custom yield nothing.
        QStringList expected = {"Ability.Talk",   "AppDowloadLink",   "Broken.Item", "Camera",
                                "ExtDevIDConfig", "General.Location", "General.Ntp"};
        QStringList names = produced(info);
        names.sort();
        QCOMPARE(names, expected);

        // Items carry a Name member and the value under that name, except AppDowloadLink, whose
        // content is stored as read; the Ability item is named by its member alone, Talk, unlike
        // General.Location.
        const FileTree items = {
            {"General.Location",
             json("{'Name': 'General.Location', 'General.Location': {'TimeZone': 8}}")},
            {"Ability.Talk", json("{'Name': 'Talk', 'Talk': true}")},
            {"Camera", json("{'Name': 'Camera', 'Camera': [{'Mirror': false}]}")},
            {"Broken.Item", json("{'Name': 'Broken.Item', 'Broken.Item': {'A': 1}}")},
            {"AppDowloadLink", json("{'Link': 'http://example'}")}};
        for (auto it = items.begin(); it != items.end(); ++it) {
            // Compared as parsed objects, so member order and spacing in the written file do not
            // matter.
            const QByteArray written = readFile(info.szProducePath + "/" + it.key());
            QCOMPARE(objectOf(written), objectOf(it.value()));
        }
        // Written in indented form, one member a line.
        QVERIFY(readFile(info.szProducePath + "/Camera").contains("\n    "));
    }

    void badFilesOfTheProgram_data()
    {
        QTest::addColumn<FileTree>("files");
        QTest::addColumn<int>("code");
        QTest::addColumn<QStringList>("produced");
        // A.custom is imported before B.custom fails to parse, so its item A.x stays while the
        // import reports 300002.
        QTest::newRow("not repairable")
            << FileTree{{"CustomConfig/A.custom", json("{'x': {'y': 1}}")},
                        {"CustomConfig/B.custom", json("{'n': 1,}")}}
            << 300002 << QStringList{"A.x"};
        // A broken Ability file is passed over and C is still imported with 100, whereas the
        // broken ordinary file of the row above gives 300002.
        QTest::newRow("invalid Ability is skipped")
            << FileTree{{"CustomConfig/Ability.custom", "{oops"},
                        {"CustomConfig/C.custom", json("{'k': 1}")}}
            << 100 << QStringList{"C.k"};
        // A file named only .custom, whose member would climb out of the produce folder, writes
        // nothing and still gives 100.
        QTest::newRow("hidden file")
            << FileTree{{"CustomConfig/.custom", json("{'./../../escaped': 1}")}} << 100
            << QStringList{};
        // A member name with a slash is refused with 300002 and no file is written.
        QTest::newRow("key with a slash")
            << FileTree{{"CustomConfig/Ability.custom", json("{'a/../../../escaped': 1}")}}
            << 300002 << QStringList{};
        QTest::newRow("no CustomConfig folder") << FileTree{{"other", "x"}} << 100 << QStringList{};
    }

    void badFilesOfTheProgram()
    {
        QFETCH(FileTree, files);
        QFETCH(int, code);
        QFETCH(QStringList, produced);
        CDiyFirmware firmware(path("app"));
        DIY_FIRMWARE_INFO info;
        const int session = addSession(firmware, files, info);
        CUnpackBudget budget;
        QCOMPARE(firmware.readProgromCustom(session, budget), code);
        QCOMPARE(this->produced(info), produced);
        // Whatever the row, no item may land outside the produce folder, neither at the temporary
        // root nor beside the produce folders.
        QVERIFY(!QFileInfo::exists(path("escaped")));
        QVERIFY(!QFileInfo::exists(path("Produce/escaped")));
    }

    // The import is a step of the unpack: what it writes counts in the unpack's budget of
    // bytes and files, it has a step's time and ends when the customiser stops. Past a bound
    // it gives 300005 and writes nothing more.
    void theImportKeepsTheUnpackBounds_data()
    {
        QTest::addColumn<QByteArray>("config");
        QTest::addColumn<int>("stepMs");
        QTest::addColumn<bool>("stop");
        QTest::addColumn<int>("code");
        // Small as text, large once every line is indented by its depth.
        QByteArray nested = "{";
        // Twenty members each holding 150 nested lists: about 6 KB as text, but indented each
        // bracket stands on its own line behind up to 150 levels of four-space indentation,
        // roughly 90 KB per member and far past the 256 KiB budget.
        for (int key = 0; key < 20; ++key)
            nested += QByteArray(key ? "," : "") + "\"k" + QByteArray::number(key) +
                      "\":" + QByteArray(150, '[') + QByteArray(150, ']');
        nested += "}";
        QByteArray manyKeys = "{";
        // 300 members, each its own item, more than the 200 files the budget allows.
        for (int key = 0; key < 300; ++key)
            manyKeys += QByteArray(key ? "," : "") + "\"k" + QByteArray::number(key) + "\":1";
        manyKeys += "}";
        QTest::newRow("within the bounds") << json("{'a': 1, 'b': [2]}") << 60000 << false << 100;
        QTest::newRow("bytes") << nested << 60000 << false << 300005;
        QTest::newRow("files") << manyKeys << 60000 << false << 300005;
        // A step time limit of 0 leaves no time for the import.
        QTest::newRow("no time") << json("{'a': 1}") << 0 << false << 300005;
        // The stop flag is already set when the import begins.
        QTest::newRow("stopped") << json("{'a': 1}") << 60000 << true << 300005;
    }

    void theImportKeepsTheUnpackBounds()
    {
        QFETCH(QByteArray, config);
        QFETCH(int, stepMs);
        QFETCH(bool, stop);
        QFETCH(int, code);
        CDiyFirmware firmware(path("app"));
        firmware.setStepTimeLimit(stepMs);
        DIY_FIRMWARE_INFO info;
        const int session = addSession(firmware, {{"CustomConfig/Big.custom", config}}, info);
        const std::atomic<bool> stopping{stop};
        // 256 KiB and 200 files, the same bounds the checks below hold the produce folder to,
        // whatever code came back.
        CUnpackBudget budget(256 * 1024, 200);
        budget.watch(&stopping);
        QCOMPARE(firmware.readProgromCustom(session, budget), code);
        qint64 written = 0;
        for (const QFileInfo& item : QDir(info.szProducePath).entryInfoList(QDir::Files))
            written += item.size();
        // Even when the import is cut short, what it had already written stays within the budget.
        QVERIFY2(written <= 256 * 1024, qPrintable(QString::number(written)));
        QVERIFY(produced(info).size() <= 200);
    }

    // Items are read back whole up to 4 MiB: a larger one would be lost to the next read and
    // merge, so it is refused before it is written, whoever writes it.
    void anItemLargerThanWhatIsReadBackIsRefused()
    {
        const QString folder = path("large");
        // Eight elements of 1000 nested lists each: about 16 KB as text, but indented each element
        // carries about 4 MB of indentation, some 32 MB in all, well over the 4 MiB read-back
        // limit.
        QByteArray deep = "{\"Name\": \"D\", \"D\": [";
        for (int i = 0; i < 8; ++i)
            deep += QByteArray(i ? "," : "") + QByteArray(1000, '[') + QByteArray(1000, ']');
        deep += "]}";
        QCOMPARE(CDiyFirmware::writeCustomConfig(folder, "D", QString::fromUtf8(deep)), 300005);
        // A refused first write leaves no file at all.
        QVERIFY(!QFileInfo::exists(folder + "/D"));
        QCOMPARE(CDiyFirmware::writeCustomConfig(folder, "D", json("{'Name': 'D', 'D': [[1]]}")),
                 100);
        // Refused again over a stored item, the item written just before stays as it was.
        QCOMPARE(CDiyFirmware::writeCustomConfig(folder, "D", QString::fromUtf8(deep)), 300005);
        QCOMPARE(objectOf(readFile(folder + "/D")), objectOf(json("{'Name': 'D', 'D': [[1]]}")));
    }

    // The size of an item is known before it is written out, exactly as Qt writes it.
    void indentedSizeIsWhatQtWrites_data()
    {
        QTest::addColumn<QByteArray>("document");
        QTest::newRow("empty object") << QByteArray("{}");
        QTest::newRow("empty list") << QByteArray("[]");
        QTest::newRow("empty members") << json("{'a': {}, 'b': [], 'c': [1, {'x': 1}, []]}");
        QTest::newRow("deep") << QByteArray(300, '[') + QByteArray(300, ']');
        // These rows cover number forms and escaped or non-ASCII text, whose written length
        // depends on how Qt formats them.
        QTest::newRow("numbers") << QByteArray("[1.5, 0.1, 1e21, -2.5e-300, 9007199254740993, 1e15,"
                                               " 3.14159265358979, -0, 18446744073709551616]");
        QTest::newRow("literals") << QByteArray("{\"t\": true, \"f\": false, \"n\": null}");
        QTest::newRow("texts") << QByteArray("{\"k\\\"ey\": [\"\\u0001\\t\\n\\\\\", "
                                             "\"\u00e9\u2028\U0001d11e\", \"\\ud800x\"]}");
    }

    void indentedSizeIsWhatQtWrites()
    {
        QFETCH(QByteArray, document);
        QJsonParseError error;
        const QJsonDocument parsed = QJsonDocument::fromJson(document, &error);
        QCOMPARE(error.error, QJsonParseError::NoError);
        // Qt's own indented output is the reference size.
        const qint64 size = parsed.toJson(QJsonDocument::Indented).size();
        // With the exact size as limit the function returns that size; with one byte less it
        // reports more than the limit, so a caller learns that the limit is passed.
        QCOMPARE(IndentedJsonSize(parsed, size), size);
        QVERIFY(IndentedJsonSize(parsed, size - 1) > size - 1);
    }

    void repairOfAComma_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QByteArray>("repaired");
        QTest::addColumn<int>("code");
        QTest::newRow("valid") << json("{'a': 1}") << json("{'a': 1}") << 100;
        // A comma right after a closing brace is repaired: the comma and the line breaks go,
        // leaving the text on one line.
        QTest::newRow("comma after an object")
            << json("{\n  'a': {'b': 1},\n}") << json("{ 'a': {'b': 1}}") << 100;
        // A comma after a number is not repaired; the text left behind is just the closing brace.
        QTest::newRow("comma after a number") << json("{'a': 1,}") << QByteArray("}") << 300002;
        QTest::newRow("no comma") << json("{'a': {'b': 1}") << json("{'a': {'b': 1}") << 300002;
    }

    void repairOfAComma()
    {
        QFETCH(QByteArray, json);
        QFETCH(QByteArray, repaired);
        QFETCH(int, code);
        QString text = QString::fromUtf8(json);
        // dealAbnormalJson edits the text in place, so the text is checked as well as the code.
        QCOMPARE(CDiyFirmware::dealAbnormalJson(text), code);
        QCOMPARE(text.toUtf8(), repaired);
    }

    void writeMergesIntoTheStoredItem_data()
    {
        QTest::addColumn<QByteArray>("local");
        QTest::addColumn<QByteArray>("web");
        QTest::addColumn<int>("code");
        QTest::addColumn<QByteArray>("stored");
        const QByteArray ntp = json("{'Name': 'G.Ntp', 'G.Ntp': {'Enable': true, 'Server': 'x'}}");
        // Merging keeps stored members the page's item does not name and replaces those it does.
        QTest::newRow("member replaced, others kept")
            << ntp << QByteArray(json("{'Name': 'G.Ntp', 'G.Ntp': {'Enable': false}}")) << 100
            << QByteArray(json("{'Name': 'G.Ntp', 'G.Ntp': {'Enable': false, 'Server': 'x'}}"));
        // The page's item must carry the same Name as the stored item; with another Name nothing
        // is written.
        QTest::newRow("other name refused")
            << ntp << QByteArray(json("{'Name': 'G.Other', 'G.Other': {}}")) << 300002 << ntp;
        QTest::newRow("true replaced") << QByteArray(json("{'Name': 'Talk', 'Talk': true}"))
                                       << QByteArray(json("{'Name': 'Talk', 'Talk': false}")) << 100
                                       << QByteArray(json("{'Name': 'Talk', 'Talk': false}"));
        QTest::newRow("number replaced") << QByteArray(json("{'Name': 'Max', 'Max': 4}"))
                                         << QByteArray(json("{'Name': 'Max', 'Max': 16}")) << 100
                                         << QByteArray(json("{'Name': 'Max', 'Max': 16}"));
        // When the page's document lacks the member under its Name, the stored value stays.
        QTest::newRow("item missing from the page's document")
            << QByteArray(json("{'Name': 'Max', 'Max': 4}")) << QByteArray(json("{'Name': 'Max'}"))
            << 100 << QByteArray(json("{'Name': 'Max', 'Max': 4}"));
        QTest::newRow("nested and new members")
            << QByteArray(json("{'Name': 'A', 'A': {'o': {'x': 1, 'y': 2}, 'n': null}}"))
            << QByteArray(json("{'Name': 'A', 'A': {'o': {'y': 3, 'z': 4}, 'n': 5, 'm': [1]}}"))
            << 100
            << QByteArray(
                   json("{'Name': 'A', 'A': {'o': {'x': 1, 'y': 3, 'z': 4}, 'n': 5, 'm': [1]}}"));
        // Lists merge element by element and are cut to the page's length: [1, {a, b}, 3] with [9,
        // {a: 5}] gives [9, {a: 5, b: 2}].
        QTest::newRow("lists by index, as long as the page's")
            << QByteArray(json("{'Name': 'L', 'L': [1, {'a': 1, 'b': 2}, 3]}"))
            << QByteArray(json("{'Name': 'L', 'L': [9, {'a': 5}]}")) << 100
            << QByteArray(json("{'Name': 'L', 'L': [9, {'a': 5, 'b': 2}]}"));
        // An empty list from the page empties the stored list instead of keeping its elements.
        QTest::newRow("inner list emptied")
            << QByteArray(json("{'Name': 'A', 'A': {'Hosts': ['x', 'y'], 'On': true}}"))
            << QByteArray(json("{'Name': 'A', 'A': {'Hosts': []}}")) << 100
            << QByteArray(json("{'Name': 'A', 'A': {'Hosts': [], 'On': true}}"));
        QTest::newRow("array grows") << QByteArray(json("{'Name': 'L', 'L': [1]}"))
                                     << QByteArray(json("{'Name': 'L', 'L': [1, 2]}")) << 100
                                     << QByteArray(json("{'Name': 'L', 'L': [1, 2]}"));
        // A stored file that is not JSON is replaced by the page's item.
        QTest::newRow("local not JSON")
            << QByteArray("{broken") << QByteArray(json("{'Name': 'N', 'N': 1}")) << 100
            << QByteArray(json("{'Name': 'N', 'N': 1}"));
        QTest::newRow("web not JSON") << ntp << QByteArray("{broken") << 300002 << ntp;
        QTest::newRow("web a text, not a document")
            << ntp << QByteArray("\"{}\"\n") << 300002 << ntp;
        QTest::newRow("no local file") << QByteArray() << QByteArray(json("{'Name': 'N', 'N': 1}"))
                                       << 100 << QByteArray(json("{'Name': 'N', 'N': 1}"));
        // With no stored file, a page document that is neither object nor array gives 300002 and
        // no file.
        QTest::newRow("web neither object nor array")
            << QByteArray() << QByteArray("5") << 300002 << QByteArray();
    }

    void writeMergesIntoTheStoredItem()
    {
        QFETCH(QByteArray, local);
        QFETCH(QByteArray, web);
        QFETCH(int, code);
        QFETCH(QByteArray, stored);
        const QString folder = path("merge");
        QDir(folder).removeRecursively();
        // An empty local value stands for a missing stored file.
        if (!local.isEmpty())
            QVERIFY(writeFile(folder + "/Item", local));
        QCOMPARE(CDiyFirmware::writeCustomConfig(folder, "Item", QString::fromUtf8(web)), code);
        const QByteArray written = readFile(folder + "/Item");
        // An empty expected value means no file may be left, which reads as empty bytes.
        if (stored.isEmpty())
            QVERIFY(written.isEmpty());
        else if (code != 100) // a refused write leaves the file as it was
            QCOMPARE(written, stored);
        else
            QCOMPARE(objectOf(written), objectOf(stored));
    }

    // An item or the program information that cannot be written is a failure, not a success.
    void documentsThatCannotBeWritten()
    {
        const QString folder = path("blocked");
        // A folder standing at the item's path keeps the file from being written.
        QVERIFY(QDir().mkpath(folder + "/Item"));
        QCOMPARE(CDiyFirmware::writeCustomConfig(folder, "Item", json("{'Name': 'I', 'I': 1}")),
                 300013);

        CDiyFirmware firmware(path("app"));
        DIY_FIRMWARE_INFO info;
        const int session = addSession(firmware, {}, info);
        // The same block for ProgramInfo; making it also makes the produce folder.
        QVERIFY(QDir().mkpath(info.szProducePath + "/ProgramInfo"));
        QCOMPARE(firmware.writeProgramInfo(session), 300013);
        // The version file is not blocked, so that write still gives 100.
        QCOMPARE(firmware.writeDiyVersion("15", session), 100);
    }

    void namesThatAreNoPlainFileNameAreRefused_data()
    {
        QTest::addColumn<QString>("name");
        // Parent references, separators of either kind, absolute and drive-prefixed paths, and
        // empty or dot names.
        for (const char* name : {"../escaped", "a/b", "..", ".", "", "/abs", "C:escaped", "a\\b"})
            QTest::newRow(name) << QString::fromLatin1(name);
    }

    void namesThatAreNoPlainFileNameAreRefused()
    {
        QFETCH(QString, name);
        const QString folder = path("names/inner");
        const QString item = json("{'Name': 'x', 'x': 1}");
        QCOMPARE(CDiyFirmware::writeCustomConfig(folder, name, item), 300002);
        // Not a single entry, harmless or not, is created in the target folder.
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
        QVERIFY(!QFileInfo::exists(path("names/escaped")));
    }

    void readingTakesTheFirstFileByName()
    {
        CDiyFirmware firmware(path("app"));
        DIY_FIRMWARE_INFO info;
        const int session = addSession(firmware, {}, info);
        const FileTree items = {{"Network.Location", json("{'Name': 'N'}")},
                                {"General.Location", json("{'Name': 'G'}")},
                                {"Broken.Item", "{"}};
        QVERIFY(writeTree(info.szProducePath, items));
        // Location matches both General.Location and Network.Location; the first by name, General,
        // is taken.
        QCOMPARE(objectOf(firmware.getCustomConfig("Location", 0, session)).value("Name"),
                 QJsonValue("G"));
        // The only match for Item is not valid JSON, so an empty text comes back.
        QCOMPARE(firmware.getCustomConfig("Item", 0, session), QString());
        QCOMPARE(firmware.getCustomConfig("Missing", 0, session), QString());
        // An unknown session gives an empty text as well.
        QCOMPARE(firmware.getCustomConfig("Location", 0, session + 100), QString());
    }

    void versionOfTheProgram_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("version");
        const auto record = [](const char* version) {
            return QByteArray(json("{'ExtDevIDCfg': {'OEMSelfDef': '")) + version + "\"}}";
        };
        // OEMSelfDef is taken as the version for plain texts such as 12 and 9; 012 and 1 give the
        // default 10, as do a missing, unparsable, non-text or too deeply nested record.
        QTest::newRow("12") << record("12") << "12";
        QTest::newRow("012") << record("012") << "10";
        QTest::newRow("9") << record("9") << "9";
        QTest::newRow("1") << record("1") << "10";
        // A comment line ahead of the record is tolerated.
        QTest::newRow("commented") << QByteArray("// note\n") + record("13") << "13";
        QTest::newRow("missing") << QByteArray() << "10";
        QTest::newRow("not JSON") << QByteArray("{") << "10";
        QTest::newRow("not text") << QByteArray(json("{'ExtDevIDCfg': {'OEMSelfDef': 12}}"))
                                  << "10";
        QTest::newRow("nested deeper than the reader goes")
            << QByteArray(1100, '[') + QByteArray(1100, ']') << "10";
    }

    void versionOfTheProgram()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, version);
        CDiyFirmware firmware(path("app"));
        DIY_FIRMWARE_INFO info;
        FileTree files;
        if (!file.isEmpty())
            files.insert("CustomConfig/ExtDevIDConfig.custom", file);
        const int session = addSession(firmware, files, info);
        // Reading gives 100 even when the default is used; only an unknown session gives 300001.
        QCOMPARE(firmware.readDiyVersion(session), 100);
        QCOMPARE(firmware.getSessionInfo(session, info), 100);
        QCOMPARE(info.szDiyVersion, version);
        QCOMPARE(firmware.readDiyVersion(session + 100), 300001);
    }

    void newVersionBeforePacking_data()
    {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<int>("code");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("kept members")
            << QByteArray(json("{'ExtDevIDCfg': {'WifiType': '07', 'OEMSelfDef': '10'}, 'X': 1}"))
            << 100
            << QByteArray(json("{'ExtDevIDCfg': {'WifiType': '07', 'OEMSelfDef': '15'}, 'X': 1}"));
        // A missing or empty record is written afresh with these default members and the new
        // version.
        const QByteArray fresh =
            json("{'ExtDevIDCfg': {'PrimerIntel': '0', 'AdvIntel': '0',"
                 "'WifiType': '04', 'SubDevID': '0', 'ExtProtocol': '00', 'OEMSelfDef': '15'}}");
        QTest::newRow("missing") << QByteArray() << 100 << fresh;
        QTest::newRow("empty") << QByteArray("") << 100 << fresh;
        // An unreadable record is refused with 300002 and left byte for byte.
        QTest::newRow("not JSON") << QByteArray("{") << 300002 << QByteArray("{");
        // Qt's reader goes deeper than jsoncpp's: the import writes what this cannot read.
        const QByteArray deep = QByteArray(1010, '[') + QByteArray(1010, ']');
        QTest::newRow("nested deeper than the reader goes") << deep << 300002 << deep;
    }

    void newVersionBeforePacking()
    {
        QFETCH(QByteArray, stored);
        QFETCH(int, code);
        QFETCH(QByteArray, expected);
        CDiyFirmware firmware(path("app"));
        DIY_FIRMWARE_INFO info;
        const int session = addSession(firmware, {}, info);
        // isNull, not isEmpty: the missing row writes no file, while the empty row, whose
        // QByteArray("") is empty but not null, writes a file of zero bytes.
        if (!stored.isNull())
            QVERIFY(writeFile(info.szProducePath + "/ExtDevIDConfig", stored));
        QCOMPARE(firmware.writeDiyVersion("15", session), code);
        const QByteArray written = readFile(info.szProducePath + "/ExtDevIDConfig");
        if (code == 100)
            QCOMPARE(objectOf(written), objectOf(expected));
        else
            QCOMPARE(written, expected);
        QCOMPARE(firmware.writeDiyVersion("15", session + 100), 300001);
    }

    void programInformationAndLanguages()
    {
        CDiyFirmware firmware(path("app"));
        DIY_FIRMWARE_INFO info;
        // Two language files and a folder under data/Strings; the folder does not count as a
        // language.
        const int session = addSession(firmware,
                                       {{"data/Strings/Russian", "r"},
                                        {"data/Strings/English", "e"},
                                        {"data/Strings/folder/inside", "x"}},
                                       info);
        // Made here so that ProgramInfo has a folder to go into.
        QDir().mkpath(info.szProducePath);
        QCOMPARE(firmware.writeProgramInfo(session), 100);
        const QByteArray programInfo =
            json("{'FirmName': 'General_DVR_V4.bin',"
                 "'Hardware': 'ABC_QRX04H-V2', 'BuildTime': '2024-05-06'}");
        QCOMPARE(objectOf(readFile(info.szProducePath + "/ProgramInfo")), objectOf(programInfo));
        // Languages come back sorted by name and joined by single spaces.
        QCOMPARE(firmware.getMultiLanguage(session), QStringLiteral("English Russian"));
        QCOMPARE(firmware.writeProgramInfo(session + 100), 300001);

        const int bare = addSession(firmware, {}, info);
        // A program without data/Strings has no languages.
        QCOMPARE(firmware.getMultiLanguage(bare), QString());
    }
};

QTEST_GUILESS_MAIN(TestDiyCustomConfig)
#include "tst_diycustomconfig.moc"
