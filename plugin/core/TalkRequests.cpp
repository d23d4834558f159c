// Talk, custom-voice and alarm-voice-file requests.
// Not served yet: each request is answered as unsupported.

#include "CPluginManage.h"

void CPluginManage::onMainMsgTalk(const Json::Value& request)
{
    sendDefaultAnswer(request);
}

void CPluginManage::onMainMsgVoiceCustom(const Json::Value& request)
{
    sendDefaultAnswer(request);
}

void CPluginManage::onMainMsgAlarmVoiceFile(const Json::Value& request)
{
    sendDefaultAnswer(request);
}
