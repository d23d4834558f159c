#pragma once

#include <QString>

#include <json/value.h>

// The automatic tests' state, one for all browser sessions. Its folders come from the
// plug-in's "Msg" 302 answers as they pass through the browser web-socket server.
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

    // Takes the folders of a plug-in answer with "Msg" 302.
    void takePluginAnswer(const Json::Value& answer);
    void reset();
};
