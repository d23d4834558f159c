// Playback and download requests.
// Not served yet: each request is answered as unsupported.

#include "CPluginManage.h"

void CPluginManage::onMainMsgPlayback(const Json::Value& request)
{
    sendDefaultAnswer(request);
}
