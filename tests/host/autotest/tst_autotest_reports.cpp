/*
 * Drives the result and report requests through AutoTestHarness and checks both the answers and
 * the files left on disk. Each SubType 9 result is added to a temporary text report in the report
 * folder, which the first result creates with its headings from SheetHead. SubType 16 exports the
 * kept results as text, CSV or workbook (FileType 0 to 3) under the temporary report's name minus
 * its first five characters "Temp_", and the exports checked here remove the temporary report. A
 * separate Python script reads workbooks back as JSON: cells keyed "row,column", row heights and
 * column widths. harness.knowFolders must run before results are sent, or they are refused.
 */
#include <sys/stat.h>

#include <QCoreApplication>
#include <QDir>
#include <QJsonArray>
#include <QProcess>
#include <QtTest>

#include "AutoTestHarness.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestPaths.h"

// Test results (SubType 9) and their reports (SubType 16): the temporary text report, CSV
// and both workbook formats, read back with independent readers.
class TestAutoTestReports : public QObject
{
    Q_OBJECT

private:
    // SheetHead is sent only when given, split at '|' into an array of texts: "A|B" becomes
    // ["A","B"].
    static QByteArray result(const QString& module, const QString& cases, const QString& level,
                             const QString& outcome, const QString& sheetHead = QString())
    {
        QJsonObject request{{"MainType", 301}, {"SubType", 9},        {"Module", module},
                            {"Cases", cases},  {"CasesLevel", level}, {"TestResult", outcome}};
        if (!sheetHead.isEmpty())
            request.insert("SheetHead", QJsonArray::fromStringList(sheetHead.split('|')));
        return QJsonDocument(request).toJson(QJsonDocument::Compact);
    }

    // An empty FilePath puts the export into the report folder, as csvExportIntoTheReportFolder
    // shows.
    static QByteArray exportAs(int fileType, const QString& folder)
    {
        return QJsonDocument(QJsonObject{{"MainType", 301},
                                         {"SubType", 16},
                                         {"FileType", fileType},
                                         {"FilePath", folder}})
            .toJson(QJsonDocument::Compact);
    }

    // Two results under four headings, as most tests start.
    static void twoResults(AutoTestHarness& harness)
    {
        // Without known folders there is no report folder, and each result would be answered with
        // 401016.
        harness.knowFolders();
        QCOMPARE(harness.ask(result("Video", "Live", "High", "Pass", "Module|Cases|Level|Result"))
                     .value("Ret")
                     .toInt(),
                 100);
        // This second result carries no SheetHead, so the headings stay those of the first. Its
        // comma exercises quoting in CSV.
        QCOMPARE(harness.ask(result("Audio", "Talk", "Low", "Fail, no sound")).value("Ret").toInt(),
                 100);
    }

    // Waits up to 30 s. On failure it only prints the reader's errors; the output then parses to
    // an empty object, so the caller's comparisons fail instead of the test hanging.
    static QJsonObject readSheet(const QString& path)
    {
        QProcess reader;
        reader.start(TestPaths::python(),
                     {TestPaths::sourceDir() + "/tests/host/autotest/read_sheet.py", path});
        if (!reader.waitForFinished(30000) || reader.exitCode() != 0)
            qWarning() << reader.readAllStandardError();
        return QJsonDocument::fromJson(reader.readAllStandardOutput()).object();
    }

    // Someone else's pipe, or link to `outside`, at `path`.
    static bool placeForeign(const QString& path, bool pipe, const QString& outside)
    {
        // The link points at `outside`, whose content "untouched" shows afterwards whether
        // anything was written through it.
        return pipe ? ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0
                    : QFile::link(outside, path);
    }

    static void foreignKinds()
    {
        QTest::addColumn<bool>("pipe");
        QTest::newRow("link") << false;
        QTest::newRow("pipe") << true;
    }

private slots:
    // A link or a pipe that someone put under the temporary report's name (one for each of the
    // next seconds) is neither followed nor waited on: the result is refused.
    void temporaryReportTakesNoForeignFile_data() { foreignKinds(); }

    void temporaryReportTakesNoForeignFile()
    {
        QFETCH(bool, pipe);
        AutoTestHarness harness;
        harness.knowFolders();
        const QString outside = harness.path("outside.txt");
        QVERIFY(writeFile(outside, "untouched"));
        const QTime now = QTime::currentTime();
        // The temporary report is named after the clock to the second. Placing traps for now
        // through now+10 s covers whichever second the request is handled in.
        for (int second = 0; second <= 10; ++second)
            QVERIFY(placeForeign(harness.reportFolder() + now.addSecs(second).toString(
                                                              "'/Temp_TestRepot_'hh_mm_ss'.txt'"),
                                 pipe, outside));
        // 401016 and no kept result: one refused result leaves both the list and the file behind
        // the trap unchanged.
        QCOMPARE(harness.ask(result("Video", "Live", "High", "Pass", "A|B")).value("Ret").toInt(),
                 401016);
        QCOMPARE(harness.state().m_vecTestResult.size(), 0);
        QCOMPARE(readFile(outside), QByteArray("untouched"));
    }

    // The workbook is written beside its export under a name of its own: a link or a pipe found
    // there goes first, and the export is written.
    void workbookBesideItsExportIsItsOwn_data()
    {
        QTest::addColumn<int>("fileType");
        QTest::addColumn<bool>("pipe");
        for (int fileType : {2, 3}) {
            QTest::addRow("%d link", fileType) << fileType << false;
            QTest::addRow("%d pipe", fileType) << fileType << true;
        }
    }

    void workbookBesideItsExportIsItsOwn()
    {
        QFETCH(int, fileType);
        QFETCH(bool, pipe);
        AutoTestHarness harness;
        twoResults(harness);
        const QString outside = harness.path("outside.txt");
        QVERIFY(writeFile(outside, "untouched"));
        const QString exports = harness.path("exports");
        QVERIFY(QDir().mkpath(exports));
        const QString name = QFileInfo(harness.state().m_strTempReportPath).completeBaseName();
        // The name runs from "Temp_TestRepot_hh_mm_ss" to "TestRepot_hh_mm_ss" via mid(5), plus
        // .xls or .xlsx. The trap sits at that name with ".partial" appended.
        const QString sheet = exports + "/" + name.mid(5) + (fileType == 2 ? ".xls" : ".xlsx");
        QVERIFY(placeForeign(sheet + ".partial", pipe, outside));

        const QJsonObject answer = harness.ask(exportAs(fileType, exports));
        QCOMPARE(answer.value("Ret").toInt(), 100);
        QCOMPARE(answer.value("FilePath").toString(), sheet);
        // Row 0 stays empty, row 1 holds the headings and row 2 Video, so "Audio" at row 3, column
        // 0 shows that the real results reached the workbook.
        QCOMPARE(readSheet(sheet).value("cells").toObject().value("3,0").toString(), "Audio");
        // QDir::System lists pipes too, so this proves the ".partial" trap is gone and only the
        // workbook remains.
        QCOMPARE(QDir(exports).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot),
                 QStringList{QFileInfo(sheet).fileName()});
        QCOMPARE(readFile(outside), QByteArray("untouched"));
    }

    void firstResultMakesTheTemporaryReport()
    {
        AutoTestHarness harness;
        harness.knowFolders();
        const QJsonObject answer =
            harness.ask(result("Video", "Live", "High", "Pass", "Module|Cases|Level|Result"));
        QCOMPARE(answer.value("Ret").toInt(), 100);
        // The five keys are the frame's own (Msg, SubMsg, MsgID, testId, Ret); a result adds
        // nothing to its answer.
        QCOMPARE(answer.size(), 5);
        const QString temp = harness.state().m_strTempReportPath;
        QVERIFY(QRegularExpression("/Temp_TestRepot_\\d\\d_\\d\\d_\\d\\d\\.txt$")
                    .match(temp)
                    .hasMatch());
        QCOMPARE(QFileInfo(temp).absolutePath(), harness.reportFolder());
        // Every field is padded to 10 characters, "Module" plus four spaces for example. The
        // heading line pads its last field too, while data lines end their last field without
        // padding.
        QCOMPARE(readFile(temp), QByteArray("Module    Cases     Level     Result    \n"
                                            "Video     Live      High      Pass\n"));

        // A long field is written whole; later results add lines, not headings.
        harness.ask(result("Networking", "Ping", "Undefine", "ok", "ignored|heads"));
        // "Networking" is exactly 10 characters, so no space is left and it runs straight into
        // "Ping". "Undefine" gets two spaces.
        QCOMPARE(readFile(temp).split('\n').at(2), QByteArray("NetworkingPing      Undefine  ok"));
        // The "ignored|heads" sent with the second result does not replace the four headings kept
        // from the first.
        QCOMPARE(harness.state().m_vecSheetHead.size(), 4);
        QCOMPARE(harness.state().m_vecTestResult.size(), 2);
    }

    void incompleteResultsAreRefused_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::newRow("no level") << QByteArray(
            R"({"MainType":301,"SubType":9,"Module":"M","Cases":"C","TestResult":"Pass"})");
        QTest::newRow("empty outcome") << result("M", "C", "High", "");
        QTest::newRow("no Module") << result("", "C", "High", "Pass");
        // SheetHead must be an array of texts: a text or an array holding a number is refused like
        // a missing field.
        QTest::newRow("SheetHead not an array") << QByteArray(
            R"({"MainType":301,"SubType":9,"Module":"M","Cases":"C","CasesLevel":"H","TestResult":"P","SheetHead":"x"})");
        QTest::newRow("SheetHead with a number") << QByteArray(
            R"({"MainType":301,"SubType":9,"Module":"M","Cases":"C","CasesLevel":"H","TestResult":"P","SheetHead":[1]})");
    }

    void incompleteResultsAreRefused()
    {
        QFETCH(QByteArray, request);
        AutoTestHarness harness;
        harness.knowFolders();
        QCOMPARE(harness.ask(request).value("Ret").toInt(), 401015);
        QVERIFY(harness.state().m_vecTestResult.isEmpty());
        // An empty report folder shows that a refused result does not even create the temporary
        // report.
        QVERIFY(QDir(harness.reportFolder()).isEmpty());
    }

    // A result answered as failed is not kept: no later export holds it.
    void withoutReportFolderNothingIsWrittenOrKept()
    {
        AutoTestHarness harness;
        QCOMPARE(harness.ask(result("M", "Lost", "High", "Pass", "A|B")).value("Ret").toInt(),
                 401016);
        QVERIFY(harness.state().m_vecTestResult.isEmpty());
        QVERIFY(harness.state().m_vecSheetHead.isEmpty());
        // With no report folder known, the temporary report must not have been created anywhere
        // else, the file system root included.
        QVERIFY(QDir::root().entryList({"Temp_TestRepot_*"}).isEmpty());

        harness.knowFolders();
        QCOMPARE(harness.ask(result("M", "Kept", "High", "Pass", "A|B")).value("Ret").toInt(), 100);
        const QJsonObject exported =
            harness.ask(R"({"MainType":301,"SubType":16,"FileType":1,"FilePath":""})");
        QCOMPARE(exported.value("Ret").toInt(), 100);
        const QByteArray csv = readFile(exported.value("FilePath").toString());
        QVERIFY(csv.contains("Kept"));
        QVERIFY(!csv.contains("Lost"));
    }

    void endOfTestClosesTheReport()
    {
        AutoTestHarness harness;
        twoResults(harness);
        // Plugin message 302/17 closes the report file. Later results are refused with 401016, and
        // the two kept results stay.
        harness.pluginAnswer(R"({"Msg":302,"SubMsg":17,"Ret":100})");
        QVERIFY(!harness.state().m_fileTempReport->isOpen());
        QCOMPARE(harness.ask(result("M", "C", "High", "Pass")).value("Ret").toInt(), 401016);
        QCOMPARE(harness.state().m_vecTestResult.size(), 2);

        // A new test empties the lists and the next result starts a new report.
        harness.knowFolders();
        // Plugin message 302/18 with a ResultFilePath starts a new test, which empties the results
        // and the headings.
        harness.pluginAnswer(QStringLiteral(R"({"Msg":302,"SubMsg":18,"Ret":100,)"
                                            R"("ResultFilePath":"%1"})")
                                 .arg(harness.root())
                                 .toUtf8());
        QVERIFY(harness.state().m_vecTestResult.isEmpty());
        QVERIFY(harness.state().m_vecSheetHead.isEmpty());
        QCOMPARE(harness.ask(result("M", "C", "High", "Pass", "A")).value("Ret").toInt(), 100);
    }

    void exportRefusals_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<bool>("withResults");
        QTest::addColumn<int>("ret");
        // With no results the answer is 401027. A FileType outside 0..3, or a FilePath that is
        // missing or not a text, is refused with 401015.
        QTest::newRow("no results") << exportAs(1, "") << false << 401027;
        QTest::newRow("FileType 4") << exportAs(4, "") << true << 401015;
        QTest::newRow("FileType -1") << exportAs(-1, "") << true << 401015;
        QTest::newRow("no FilePath")
            << QByteArray(R"({"MainType":301,"SubType":16,"FileType":0})") << true << 401015;
        QTest::newRow("FilePath not a text")
            << QByteArray(R"({"MainType":301,"SubType":16,"FileType":0,"FilePath":3})") << true
            << 401015;
    }

    void exportRefusals()
    {
        QFETCH(QByteArray, request);
        QFETCH(bool, withResults);
        QFETCH(int, ret);
        AutoTestHarness harness;
        if (withResults)
            twoResults(harness);
        QCOMPARE(harness.ask(request).value("Ret").toInt(), ret);
    }

    void resultsWithoutHeadingsHaveNothingToExport()
    {
        AutoTestHarness harness;
        harness.knowFolders();
        harness.ask(result("M", "C", "High", "Pass"));
        // Results kept without any headings count as nothing to export and give the same 401027 as
        // no results at all.
        QCOMPARE(harness.ask(exportAs(1, "")).value("Ret").toInt(), 401027);
    }

    void textExportReplacesTheTemporaryReport()
    {
        AutoTestHarness harness;
        twoResults(harness);
        const QString temp = harness.state().m_strTempReportPath;
        const QByteArray text = readFile(temp);
        const QString target = harness.path("out/deeper");
        const QJsonObject answer = harness.ask(exportAs(0, target));
        QCOMPARE(answer.value("Ret").toInt(), 100);
        // A text export keeps the ".txt" name minus "Temp_", makes the missing folders
        // "out/deeper", and moves the content unchanged.
        const QString path = target + "/" + QFileInfo(temp).fileName().mid(5);
        QCOMPARE(answer.value("FilePath").toString(), path);
        QCOMPARE(readFile(path), text);
        QVERIFY(!QFileInfo::exists(temp));
    }

    void csvExportIntoTheReportFolder()
    {
        AutoTestHarness harness;
        twoResults(harness);
        const QString temp = harness.state().m_strTempReportPath;
        const QJsonObject answer = harness.ask(exportAs(1, ""));
        QCOMPARE(answer.value("Ret").toInt(), 100);
        const QString csv =
            harness.reportFolder() + "/" + QFileInfo(temp).completeBaseName().mid(5) + ".csv";
        QCOMPARE(answer.value("FilePath").toString(), csv);
        QVERIFY(!answer.contains("Warn"));
        // Fields are separated by commas and the last row has no line feed; a field holding a
        // comma is quoted.
        QCOMPARE(readFile(csv), QByteArray("Module,Cases,Level,Result\n"
                                           "Video,Live,High,Pass\n"
                                           "Audio,Talk,Low,\"Fail, no sound\""));
        QVERIFY(!QFileInfo::exists(temp));

        // The same export again writes the results anew over whatever the file holds now.
        QFile changed(csv);
        QVERIFY(changed.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // The file is truncated and written with other content before the same export runs again.
        changed.write("stale");
        changed.close();
        QCOMPARE(harness.ask(exportAs(1, "")).value("FilePath").toString(), csv);
        QCOMPARE(readFile(csv), QByteArray("Module,Cases,Level,Result\n"
                                           "Video,Live,High,Pass\n"
                                           "Audio,Talk,Low,\"Fail, no sound\""));
    }

    // A result after an export goes into the next export with all earlier ones, under the
    // headings once, also when the page sends its headings again with it.
    void laterExportsHoldEveryResult_data()
    {
        QTest::addColumn<int>("fileType");
        QTest::addColumn<QString>("sheetHead");
        QTest::addColumn<QByteArray>("report");
        const QByteArray text("Module    Cases     Level     Result    \n"
                              "Video     Live      High      Pass\n"
                              "Audio     Talk      Low       Fail, no sound\n"
                              "Net       Ping      Mid       Pass\n");
        const QByteArray csv("Module,Cases,Level,Result\n"
                             "Video,Live,High,Pass\n"
                             "Audio,Talk,Low,\"Fail, no sound\"\n"
                             "Net,Ping,Mid,Pass");
        QTest::newRow("text") << 0 << "" << text;
        // Sending the headings again with a later result must not add a second heading line.
        QTest::newRow("text, headings again") << 0 << "Module|Cases|Level|Result" << text;
        QTest::newRow("csv, headings again") << 1 << "Module|Cases|Level|Result" << csv;
    }

    void laterExportsHoldEveryResult()
    {
        QFETCH(int, fileType);
        QFETCH(QString, sheetHead);
        QFETCH(QByteArray, report);
        AutoTestHarness harness;
        twoResults(harness);
        QCOMPARE(harness.ask(exportAs(fileType, "")).value("Ret").toInt(), 100);
        QCOMPARE(harness.ask(result("Net", "Ping", "Mid", "Pass", sheetHead)).value("Ret").toInt(),
                 100);
        // The second export goes to a new folder and must hold all three results, two of them sent
        // before the first export.
        const QJsonObject answer = harness.ask(exportAs(fileType, harness.path("second")));
        QCOMPARE(answer.value("Ret").toInt(), 100);
        QCOMPARE(readFile(answer.value("FilePath").toString()), report);
        QCOMPARE(harness.state().m_vecSheetHead.size(), 4);
    }

    // An export that could not write leaves the temporary report; the next result adds to it.
    void aReopenedReportKeepsItsLines()
    {
        AutoTestHarness harness;
        twoResults(harness);
        const QString temp = harness.state().m_strTempReportPath;
        const QByteArray before = readFile(temp);
        const QString blocked =
            harness.path("out/") + QFileInfo(temp).completeBaseName().mid(5) + ".csv";
        // A folder at the CSV's path makes the write fail, so the export is answered with an error
        // and the temporary report must stay as it was.
        QVERIFY(QDir().mkpath(blocked)); // a folder where the report would go
        QVERIFY(harness.ask(exportAs(1, harness.path("out"))).value("Ret").toInt() != 100);
        QCOMPARE(readFile(temp), before);

        QCOMPARE(harness.ask(result("Net", "Ping", "Mid", "Pass")).value("Ret").toInt(), 100);
        // The next result reopens the kept report and adds its line after the earlier ones, in the
        // same padded layout.
        QCOMPARE(readFile(temp), before + "Net       Ping      Mid       Pass\n");
    }

    void workbooks_data()
    {
        QTest::addColumn<int>("fileType");
        QTest::addColumn<QString>("suffix");
        QTest::newRow("old binary workbook") << 2 << "xls";
        QTest::newRow("XML workbook") << 3 << "xlsx";
    }

    void workbooks()
    {
        QFETCH(int, fileType);
        QFETCH(QString, suffix);
        AutoTestHarness harness;
        twoResults(harness);
        // A non-Latin module name and a 300-character outcome check that text encoding and long
        // cells survive both workbook formats.
        harness.ask(result(QString::fromUtf8("视频"), "Zoom", "Mid", QString(300, 'x')));
        const QString temp = harness.state().m_strTempReportPath;
        const QJsonObject answer = harness.ask(exportAs(fileType, harness.path("sheets")));
        QCOMPARE(answer.value("Ret").toInt(), 100);
        const QString path =
            harness.path("sheets/") + QFileInfo(temp).completeBaseName().mid(5) + "." + suffix;
        QCOMPARE(answer.value("FilePath").toString(), path);
        QVERIFY(!QFileInfo::exists(temp));
        const QByteArray magic = readFile(path).left(4);
        // The first four bytes tell the container: the compound-document header for xls, a zip
        // local-file header for xlsx.
        QCOMPARE(magic, fileType == 2 ? QByteArray("\xD0\xCF\x11\xE0") : QByteArray("PK\x03\x04"));

        const QJsonObject sheet = readSheet(path);
        QCOMPARE(sheet.value("sheets").toArray(), QJsonArray{"Sheet1"});
        const QJsonObject cells = sheet.value("cells").toObject();
        // 16 cells are the 4 heading cells plus 3 result rows of 4 fields each.
        QCOMPARE(cells.size(), 16);
        QCOMPARE(cells.value("1,0").toString(), QStringLiteral("Module"));
        QCOMPARE(cells.value("1,3").toString(), QStringLiteral("Result"));
        QCOMPARE(cells.value("2,1").toString(), QStringLiteral("Live"));
        QCOMPARE(cells.value("3,3").toString(), QStringLiteral("Fail, no sound"));
        QCOMPARE(cells.value("4,0").toString(), QString::fromUtf8("视频"));
        QCOMPARE(cells.value("4,3").toString(), QString(300, 'x'));
        const QJsonObject heights = sheet.value("rowHeights").toObject();
        // Rows 1 to 4 get height 30, and row 0, which holds nothing, gets no height of its own.
        for (const QString row : {"1", "2", "3", "4"})
            QCOMPARE(heights.value(row).toDouble(), 30.0);
        QVERIFY(!heights.contains("0"));
        const QJsonObject widths = sheet.value("colWidths").toObject();
        QCOMPARE(widths.size(), 4);
        // The first three columns are about 25 wide and the last one about 55, both within a
        // tolerance of 1.0.
        for (const QString col : {"0", "1", "2"})
            QVERIFY(qAbs(widths.value(col).toDouble() - 25.0) < 1.0);
        QVERIFY(qAbs(widths.value("3").toDouble() - 55.0) < 1.0);
    }

    void oneHeadingWidensOnlyTheFirstColumn()
    {
        AutoTestHarness harness;
        harness.knowFolders();
        harness.ask(result("M", "C", "High", "Pass", "Only"));
        const QJsonObject answer = harness.ask(exportAs(2, ""));
        QCOMPARE(answer.value("Ret").toInt(), 100);
        const QJsonObject widths =
            readSheet(answer.value("FilePath").toString()).value("colWidths").toObject();
        QCOMPARE(widths.keys(), QStringList{"0"});
        // With a single heading, that column is also the last one, so it takes the 55 width and no
        // other column gets one.
        QCOMPARE(widths.value("0").toDouble(), 55.0);
    }

    void targetFolderThatCannotBeMadeIs401002()
    {
        AutoTestHarness harness;
        twoResults(harness);
        const QString temp = harness.state().m_strTempReportPath;
        QFile plainFile(harness.path("file"));
        QVERIFY(plainFile.open(QIODevice::WriteOnly));
        // "sub" cannot be made under a plain file, so the answer is 401002 and the temporary
        // report is kept.
        QCOMPARE(harness.ask(exportAs(3, harness.path("file/sub"))).value("Ret").toInt(), 401002);
        QVERIFY(QFileInfo::exists(temp));
    }
};

QTEST_GUILESS_MAIN(TestAutoTestReports)

#include "tst_autotest_reports.moc"
