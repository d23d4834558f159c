#pragma once

#include <memory>

#include <QFile>
#include <QString>
#include <QStringList>
#include <QVector>

#include <json/value.h>

// One test case's outcome as the page reported it.
struct TestCaseResult {
    QString Module;
    QString Cases;
    QString CasesLevel = QStringLiteral("Undefine");
    QString TestResult;
};

// The automatic tests' state of one browser session. Its folders come from the plug-in's
// "Msg" 302 answers as they pass through the browser web-socket server.
struct AutoTestState {
    QString m_strResultPath;
    QString m_strRecPath;
    QString m_strDownPath;
    QString m_strCapPath;
    QString m_strExportTestResultPath;
    QString m_strTempReportPath;
    QString m_strDownLoadPath;
    bool m_bRecord = false;
    bool m_bAudioRecord = false;
    // The temporary text report, kept open between results.
    std::unique_ptr<QFile> m_fileTempReport = std::make_unique<QFile>();
    QVector<TestCaseResult> m_vecTestResult;
    QStringList m_vecSheetHead;

    // Takes the folders of a plug-in answer with "Msg" 302; the end of a test (SubMsg 17)
    // closes the temporary report and stops both recordings.
    void takePluginAnswer(const Json::Value& answer);
};
