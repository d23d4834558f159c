#include "AutoTestState.h"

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
    const int sub = subMsg.isInt() ? subMsg.asInt() : -1;
    const bool hasRet = answer.isMember("Ret");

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
        m_strTempReportPath.clear();
        takeText(answer, "RecPath", m_strRecPath);
        takeText(answer, "CapPath", m_strCapPath);
        takeText(answer, "DownPath", m_strDownPath);
    }
}

void AutoTestState::reset()
{
    *this = AutoTestState();
}
