// Live-view requests: preview, snapshot, electronic PTZ, scale switch, analysis rules.
// Not served yet: each request is answered as unsupported.

#include "CPluginManage.h"

void CPluginManage::onMainMsgPreview(const Json::Value& request)
{
    sendDefaultAnswer(request);
}

void CPluginManage::onMainMsgCapture(const Json::Value& request)
{
    sendDefaultAnswer(request);
}

void CPluginManage::onMainMsgElectPTZ(const Json::Value& request)
{
    sendDefaultAnswer(request);
}

void CPluginManage::onMainMsgScaleSwitch(const Json::Value& request)
{
    sendDefaultAnswer(request);
}

void CPluginManage::onMainMsgAnalyzeRule(const Json::Value& request)
{
    sendDefaultAnswer(request);
}
