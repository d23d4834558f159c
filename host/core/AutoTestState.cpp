/*
 * Copies one session's test folders out of the plug-in's JSON answers; takePluginAnswer picks by
 * SubMsg which fields to take, and the helpers change a target only when its key holds a string.
 */
#include "AutoTestState.h"

#include "host/autotest/capture/AutoTestRecordings.h"

namespace {

void takeText(const Json::Value& answer, const char* key, QString& target)
{
    if (answer.isMember(key) && answer[key].isString())
        target = QString::fromStdString(answer[key].asString());
}

bool retIs100(const Json::Value& answer)
{
    return answer.isMember("Ret") && answer["Ret"].isInt() && answer["Ret"].asInt() == 100;
}

} // namespace

void AutoTestState::takePluginAnswer(const Json::Value& answer)
{
    const Json::Value& subMsg = answer["SubMsg"];
    // A missing or non-integer SubMsg becomes -1, which no branch matches, so such an answer
    // changes nothing.
    const int sub = subMsg.isInt() ? subMsg.asInt() : -1;
    const bool hasRet = answer.isMember("Ret");

    // Only Ret 100 sets the result root; any other Ret, or none, clears it.
    auto takeResultRoot = [&] {
        if (retIs100(answer))
            takeText(answer, "ResultFilePath", m_strResultPath);
        else
            m_strResultPath.clear();
    };

    if (sub == 3) {
        takeResultRoot();
        takeText(answer, "ExportTestResultPath", m_strExportTestResultPath);
    } else if (hasRet && sub == 18) {
        takeResultRoot();
        m_vecTestResult.clear();
        m_vecSheetHead.clear();
        m_strTempReportPath.clear();
        takeText(answer, "RecPath", m_strRecPath);
        takeText(answer, "CapPath", m_strCapPath);
        takeText(answer, "DownPath", m_strDownPath);
    } else if (hasRet && sub == 17) {
        // The report path keeps its text, so later results fail until a new test begins.
        if (m_fileTempReport->isOpen()) {
            m_fileTempReport->close();
            m_fileTempReport->setFileName(QString());
        }
        // The recordings stop even when no report was open.
        stopAutoTestRecordings(*this);
    }
}
