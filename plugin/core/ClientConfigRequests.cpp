// Client configuration and alarm-type requests.
// Not served yet: each request is answered as unsupported.

#include "CPluginManage.h"

void CPluginManage::onMainMsgAlarmType(const Json::Value& request)
{
    sendDefaultAnswer(request);
}

void CPluginManage::onMainMsgGetAlarmType(const Json::Value& request)
{
    sendDefaultAnswer(request);
}

void CPluginManage::onMainMsgClientConfig(const Json::Value& request)
{
    sendDefaultAnswer(request);
}
