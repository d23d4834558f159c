/*
 * Checks that the harness keeps each browser session's automatic-test state apart. Three request
 * builders make JSON for a write of data (SubType 6), a test result (SubType 9) and a CSV export
 * (SubType 16), and each test sends them to one session or the other through ask. A session gets
 * its folders from knowFolders or from a plugin answer carrying ResultFilePath. endSession is
 * expected to clear only that session's result path and report rows.
 */
#include <QDir>
#include <QJsonArray>
#include <QtTest>

#include "AutoTestHarness.h"
#include "tests/support/TestFiles.h"

// Two browser sessions' automatic tests side by side: each has its own folders and report,
// and the end of one leaves the other's as they were.
class TestAutoTestSessions : public QObject
{
    Q_OBJECT

private:
    // kFirst is the harness's own session number. kSecond is the next one, so the two always
    // differ.
    static constexpr int kFirst = AutoTestHarness::kSession;
    static constexpr int kSecond = kFirst + 1;

    // The name goes into the JSON text through arg without escaping, so a name with a quote or a
    // backslash would make the request invalid.
    static QByteArray writeData(const QString& name)
    {
        return QStringLiteral(R"({"MainType":301,"SubType":6,"Module":"Video","Cases":"Live",)"
                              R"("BinaryData":"abc","FileName":"%1","Length":3})")
            .arg(name)
            .toUtf8();
    }

    // The heads string is split on '|', so "M|C|L|R" becomes four sheet headings. An empty string
    // leaves SheetHead out of the request, and the result still adds a row.
    static QByteArray result(const QString& module, const QString& heads = QString())
    {
        QJsonObject request{{"MainType", 301}, {"SubType", 9},         {"Module", module},
                            {"Cases", "Live"}, {"CasesLevel", "High"}, {"TestResult", "Pass"}};
        if (!heads.isEmpty())
            request.insert("SheetHead", QJsonArray::fromStringList(heads.split('|')));
        return QJsonDocument(request).toJson(QJsonDocument::Compact);
    }

    // The folder is inserted raw as well. An empty folder gives "FilePath":"", which the second
    // session uses after it has ended.
    static QByteArray csvExport(const QString& folder)
    {
        return QStringLiteral(R"({"MainType":301,"SubType":16,"FileType":1,"FilePath":"%1"})")
            .arg(folder)
            .toUtf8();
    }

private slots:
    void foldersBelongToTheirSession()
    {
        AutoTestHarness harness;
        harness.knowFolders(kFirst);
        QCOMPARE(harness.ask(writeData("a.bin"), kFirst).value("Ret").toInt(), 100);
        // The second session was given no folders, so the same write answers 401001 while the
        // first session answers 100.
        QCOMPARE(harness.ask(writeData("b.bin"), kSecond).value("Ret").toInt(), 401001);

        // A new test of the second session does not move the first one's result root.
        const QString other = harness.path("other");
        QVERIFY(QDir().mkpath(other));
        // A plugin answer naming a new result root is sent to the second session only. The
        // following asks show that c.bin still goes under the harness root and d.bin goes under
        // other.
        harness.pluginAnswer(
            QStringLiteral(R"({"Msg":302,"SubMsg":3,"Ret":100,"ResultFilePath":"%1"})")
                .arg(other)
                .toUtf8(),
            kSecond);
        QCOMPARE(harness.ask(writeData("c.bin"), kFirst).value("ExportPath").toString(),
                 harness.root() + "/Video/Live/c.bin");
        QCOMPARE(harness.ask(writeData("d.bin"), kSecond).value("ExportPath").toString(),
                 other + "/Video/Live/d.bin");
    }

    void reportsBelongToTheirSession()
    {
        AutoTestHarness harness;
        harness.knowFolders(kFirst);
        harness.knowFolders(kSecond);
        QCOMPARE(harness.ask(result("First", "M|C|L|R"), kFirst).value("Ret").toInt(), 100);
        QCOMPARE(harness.ask(result("Second", "M|C|L|R"), kSecond).value("Ret").toInt(), 100);
        QCOMPARE(harness.ask(result("First"), kFirst).value("Ret").toInt(), 100);

        // The second session ends, and with it only its own report.
        harness.endSession(kSecond);
        // The two rows left are the first session's result with headings and its result without
        // them. The second session's row has gone.
        QCOMPARE(harness.state(kFirst).m_vecTestResult.size(), 2);
        QCOMPARE(harness.ask(csvExport(harness.path("csv")), kFirst).value("Ret").toInt(), 100);
        const QStringList files = QDir(harness.path("csv")).entryList(QDir::Files);
        QCOMPARE(files.size(), 1);
        // The export holds the heading row from SheetHead, then one row per remaining result, with
        // no newline after the last row.
        QCOMPARE(readFile(harness.path("csv/") + files.first()),
                 QByteArray("M,C,L,R\nFirst,Live,High,Pass\nFirst,Live,High,Pass"));
        QCOMPARE(harness.ask(csvExport(""), kSecond).value("Ret").toInt(), 401027);
    }

    void anEndedSessionStartsAfresh()
    {
        AutoTestHarness harness;
        harness.knowFolders(kSecond);
        QCOMPARE(harness.ask(writeData("a.bin"), kSecond).value("Ret").toInt(), 100);
        harness.endSession(kSecond);
        // Ending a session empties its result path. The same write then answers 401001 again, as
        // if the session had never been given folders.
        QVERIFY(harness.state(kSecond).m_strResultPath.isEmpty());
        QCOMPARE(harness.ask(writeData("a.bin"), kSecond).value("Ret").toInt(), 401001);
        // Ending an unknown session must simply return. The test fails only if it crashes.
        harness.endSession(kSecond + 1); // a session that never asked for a test
    }
};

QTEST_GUILESS_MAIN(TestAutoTestSessions)

#include "tst_autotest_sessions.moc"
