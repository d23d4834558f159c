// Colour-setting requests.
// Not served yet: each request is answered as unsupported.

#include "CPluginManage.h"

void CPluginManage::onMainMsgColorSet(const Json::Value& request)
{
    sendDefaultAnswer(request);
}
