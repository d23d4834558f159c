/*
 * Feeds one parsed plugin answer to an AutoTestState whose six path fields hold known values, then
 * compares all six at once. The rows cover SubMsg 3 and 18 answered with success, with failure or
 * with no Ret, an unrelated SubMsg, and a path given as a number.
 */
#include <QtTest>

#include "common/JsonText.h"
#include "host/core/AutoTestState.h"

class TestAutoTestState : public QObject
{
    Q_OBJECT

private:
    // Each field gets its own "old-" value, so any field the answer overwrites or empties shows up
    // in the comparison.
    static AutoTestState filled()
    {
        AutoTestState state;
        state.m_strResultPath = "old-root";
        state.m_strRecPath = "old-rec";
        state.m_strCapPath = "old-cap";
        state.m_strDownPath = "old-down";
        state.m_strExportTestResultPath = "old-export";
        state.m_strTempReportPath = "old-report";
        return state;
    }

private slots:
    void takesPluginAnswers_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QStringList>("expected"); // root, rec, cap, down, export, report
        QTest::newRow("3 success")
            << QByteArray(
                   R"({"Msg":302,"SubMsg":3,"Ret":100,"ResultFilePath":"/r","ExportTestResultPath":"/e"})")
            << QStringList{"/r", "old-rec", "old-cap", "old-down", "/e", "old-report"};
        // Any Ret other than 100 empties the root path. ExportTestResultPath is still copied, "/e"
        // here.
        QTest::newRow("3 failure empties the root, still takes the report folder")
            << QByteArray(
                   R"({"Msg":302,"SubMsg":3,"Ret":401002,"ResultFilePath":"/r","ExportTestResultPath":"/e"})")
            << QStringList{"", "old-rec", "old-cap", "old-down", "/e", "old-report"};
        // An answer with no Ret counts as a failure for SubMsg 3. The root is emptied, and with no
        // ExportTestResultPath that field keeps its old value.
        QTest::newRow("3 without Ret empties the root")
            << QByteArray(R"({"Msg":302,"SubMsg":3})")
            << QStringList{"", "old-rec", "old-cap", "old-down", "old-export", "old-report"};
        // A successful 18 sets root, rec, cap and down, and empties the report path. The export
        // path, which 18 never carries, stays as it was.
        QTest::newRow("18 success")
            << QByteArray(
                   R"({"Msg":302,"SubMsg":18,"Ret":100,"ResultFilePath":"/r","RecPath":"/rec","CapPath":"/cap","DownPath":"/down"})")
            << QStringList{"/r", "/rec", "/cap", "/down", "old-export", ""};
        // Unlike SubMsg 3, an 18 without Ret leaves every field alone, even though it carries a
        // RecPath.
        QTest::newRow("18 without Ret changes nothing")
            << QByteArray(R"({"Msg":302,"SubMsg":18,"RecPath":"/rec"})")
            << QStringList{"old-root", "old-rec",    "old-cap",
                           "old-down", "old-export", "old-report"};
        QTest::newRow("other SubMsg changes nothing")
            << QByteArray(R"({"Msg":302,"SubMsg":4,"Ret":100,"ResultFilePath":"/r"})")
            << QStringList{"old-root", "old-rec",    "old-cap",
                           "old-down", "old-export", "old-report"};
        // A number where a path string belongs leaves even the root untouched, although Ret is
        // 100.
        QTest::newRow("mistyped path is ignored")
            << QByteArray(R"({"Msg":302,"SubMsg":3,"Ret":100,"ResultFilePath":7})")
            << QStringList{"old-root", "old-rec",    "old-cap",
                           "old-down", "old-export", "old-report"};
    }

    void takesPluginAnswers()
    {
        QFETCH(QByteArray, answer);
        QFETCH(QStringList, expected);
        Json::Value parsed;
        // The answer must parse as a JSON object first, or the state check would test nothing.
        QVERIFY(JsonText::parseObject(answer, parsed));
        AutoTestState state = filled();
        state.takePluginAnswer(parsed);
        // The order matches the column comment in takesPluginAnswers_data.
        QCOMPARE((QStringList{state.m_strResultPath, state.m_strRecPath, state.m_strCapPath,
                              state.m_strDownPath, state.m_strExportTestResultPath,
                              state.m_strTempReportPath}),
                 expected);
    }
};

QTEST_GUILESS_MAIN(TestAutoTestState)
#include "tst_autoteststate.moc"
