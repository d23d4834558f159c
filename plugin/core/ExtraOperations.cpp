// Extra test and production operations.
// Not served yet: each request is answered as unsupported.

#include "CPluginManage.h"

void CPluginManage::onMainMsgExtraOperation(const Json::Value& request)
{
    sendDefaultAnswer(request);
}
