// Log-in, log-out and re-log-in.
// Log-in is not served yet: log-in and re-log-in are answered as unsupported.

#include "CPluginManage.h"
#include "LightWeightLog.h"

void CPluginManage::onMainMsgLogin(const Json::Value& request)
{
    sendDefaultAnswer(request);
}

// Also runs when the link to Sentamo closes. Never answered.
void CPluginManage::onMainMsgLogout(const Json::Value& request)
{
    printPluginLog(QStringLiteral("logout nSessionID=%1").arg(m_nSessionID),
                   "CPluginManage::onMainMsgLogout");
    m_devInfo.lLoginID = 0;
}

void CPluginManage::onMainMsgRelogin(const Json::Value& request)
{
    sendDefaultAnswer(request);
}
