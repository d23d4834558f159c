/*
 * Drives each folder-writing automatic-test request through an AutoTestHarness with a folder the
 * test picks. ask first gives the session its folders, through knowFolders or a plug-in answer as
 * each family needs, then sends the family's request and returns its parsed answer. families lists
 * the names ask tells apart, refusedRet gives the Ret a refused request of that family answers
 * with, and names checks whether an answer's texts mention the folder.
 */
#include "FolderRequests.h"

#include <QJsonArray>

#include "AutoTestHarness.h"

namespace {

// Every request carries the same MainType, Module and Cases; `keys` is taken by value, so the
// caller's keys are merged into a copy, and a caller key with one of these four names is
// overwritten.
QJsonObject askAutoTest(AutoTestHarness& harness, int subType, QJsonObject keys = {})
{
    keys.insert("MainType", 301);
    keys.insert("SubType", subType);
    keys.insert("Module", "Video");
    keys.insert("Cases", "Live");
    return harness.ask(QJsonDocument(keys).toJson(QJsonDocument::Compact));
}

// Asks SubType 9 with a level, a result and a sheet head; for "report" its answer is the family's
// answer, while "report export" drops it and asks the export after it.
QJsonObject addResult(AutoTestHarness& harness)
{
    return askAutoTest(harness, 9,
                       {{"CasesLevel", "P1"},
                        {"TestResult", "pass"},
                        {"SheetHead", QJsonArray{"Module", "Cases", "Level", "Result"}}});
}

} // namespace

namespace FolderRequests {

QStringList families()
{
    return {"screenshot", "screen recording", "audio recording",
            "data file",  "download",         "plug-in folder",
            "report",     "report export",    "configuration export"};
}

int refusedRet(const QString& family)
{
    return family == QLatin1String("report") ? 401016 : 401002;
}

QJsonObject ask(AutoTestHarness& harness, const QString& family, const QString& folder)
{
    // Here `folder` is given as the report folder beside the harness's own result root, and adding
    // a result is the request that answers.
    if (family == QLatin1String("report")) {
        harness.knowFolders(harness.root(), folder);
        return addResult(harness);
    }
    if (family == QLatin1String("report export")) {
        harness.knowFolders();
        addResult(harness);
        return askAutoTest(harness, 16, {{"FileType", 1}, {"FilePath", folder}});
    }
    if (family == QLatin1String("configuration export"))
        return askAutoTest(harness, 22,
                           {{"ExportDirectory", folder},
                            {"JsonConfigStr", "{}"},
                            {"LocalPlayBackVideoPath", ""},
                            {"LocalUpgradeFilePath", ""}});
    // The page's folders are the defaults; the plug-in answer then names `folder` + "/deeper" as
    // its download folder, and SubType 0 with a test id is the request whose answer is returned.
    if (family == QLatin1String("plug-in folder")) {
        harness.knowFolders();
        const QJsonObject folders{{"Msg", 302},
                                  {"SubMsg", 18},
                                  {"Ret", 100},
                                  {"ResultFilePath", harness.root()},
                                  {"DownPath", folder + "/deeper"}};
        harness.pluginAnswer(QJsonDocument(folders).toJson(QJsonDocument::Compact));
        return askAutoTest(harness, 0, {{"testId", 3003}});
    }
    // The rest write into the case folder below the result root.
    harness.knowFolders(folder, harness.reportFolder());
    if (family == QLatin1String("data file"))
        return askAutoTest(harness, 6,
                           {{"BinaryData", "data"}, {"FileName", "out.bin"}, {"Length", 4}});
    // The download names a loopback URL on port 1 with a 2000 ms timeout.
    if (family == QLatin1String("download"))
        return askAutoTest(harness, 23, {{"URL", "http://127.0.0.1:1/file"}, {"Timeout", 2000}});
    // Screenshot maps to SubType 0, screen recording to 1, and every other name, audio recording
    // included, to 2.
    const int subType = family == QLatin1String("screenshot")         ? 0
                        : family == QLatin1String("screen recording") ? 1
                                                                      : 2;
    return askAutoTest(harness, subType);
}

bool names(const QJsonObject& answer, const QString& folder)
{
    // toString gives an empty text for a value that is not a string, so only string members are
    // checked; a substring match lets a path below `folder` count too.
    for (const QJsonValue& value : answer) {
        if (value.toString().contains(folder))
            return true;
    }
    return false;
}

} // namespace FolderRequests
