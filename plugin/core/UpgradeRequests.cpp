// Version checks and device upgrades.
// Not served yet: each request is answered as unsupported.

#include "CPluginManage.h"

void CPluginManage::onMainMsgDevUpgrade(const Json::Value& request)
{
    sendDefaultAnswer(request);
}

void CPluginManage::onMainMsgCheckToolVersion(const Json::Value& request)
{
    sendDefaultAnswer(request);
}

void CPluginManage::onMainMsgLocalUpgrade(const Json::Value& request)
{
    sendDefaultAnswer(request);
}

void CPluginManage::onMainMsgCheckWebVersion(const Json::Value& request)
{
    sendDefaultAnswer(request);
}
