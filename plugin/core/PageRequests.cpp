// Page, split, cell selection and window placement requests.
// Not served yet: each request is answered as unsupported.

#include "CPluginManage.h"

void CPluginManage::onMainMsgPageIndex(const Json::Value& request)
{
    sendDefaultAnswer(request);
}

void CPluginManage::onMainMsgChangeSplit(const Json::Value& request)
{
    sendDefaultAnswer(request);
}

void CPluginManage::onMainMsgSelectWnd(const Json::Value& request)
{
    sendDefaultAnswer(request);
}

void CPluginManage::onMainMsgWindowPos(const Json::Value& request)
{
    // Sentamo's HTTP command path adds "Potocol" and expects no answer.
    if (!request.isMember("Potocol"))
        sendDefaultAnswer(request);
}
