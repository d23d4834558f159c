#include "plugin/base/PluginJson.h"
#include "plugin/core/CPluginManage.h"

// Where each request of the page goes, by its "MainType". 0 is never answered; every type not
// listed gets the default answer with "Ret" 1020.
const std::map<int, CPluginManage::RequestHandler>& CPluginManage::mainTypeTable()
{
    static const std::map<int, RequestHandler> table = {
        {2, &CPluginManage::onMainMsgPageIndex},
        {3, &CPluginManage::onMainMsgChangeSplit},
        {4, &CPluginManage::onMainMsgPreview},
        {5, &CPluginManage::onMainMsgPlayback},
        {6, &CPluginManage::onMainMsgColorSet},
        {8, &CPluginManage::onMainMsgLogin},
        {9, &CPluginManage::onMainMsgLogout},
        {11, &CPluginManage::onMainMsgSelectWnd},
        {12, &CPluginManage::onMainMsgWindowPos},
        {14, &CPluginManage::onMainMsgAlarmType},
        {15, &CPluginManage::onMainMsgGetAlarmType},
        {16, &CPluginManage::onMainMsgTalk},
        {18, &CPluginManage::onMainMsgClientConfig},
        {19, &CPluginManage::onMainMsgCapture},
        {20, &CPluginManage::onMainMsgVoiceCustom},
        {21, &CPluginManage::onMainMsgDevUpgrade},
        {22, &CPluginManage::onMainMsgCheckToolVersion},
        {24, &CPluginManage::onMainMsgElectPTZ},
        {25, &CPluginManage::onMainMsgLocalUpgrade},
        {28, &CPluginManage::onMainMsgRelogin},
        {29, &CPluginManage::onMainMsgScaleSwitch},
        {30, &CPluginManage::onMainMsgAlarmVoiceFile},
        {32, &CPluginManage::onMainMsgConsultAesKey},
        {34, &CPluginManage::onMainMsgAnalyzeRule},
        {36, &CPluginManage::onMainMsgCheckWebVersion},
        {302, &CPluginManage::onMainMsgExtraOperation},
    };
    return table;
}

// Requests that need neither the device nor what a running request may be in the middle of
// changing: they are answered even while another request waits (LinkServedWait). The window
// takes its steps between those of the waiting request.
bool CPluginManage::isAnsweredDuringWaits(const Json::Value& request)
{
    int mainType = 0;
    int subType = 0;
    try {
        mainType = jsonInt(request, "MainType");
        subType = jsonInt(request, "SubType");
    } catch (const std::exception&) {
        return true; // answered 1016 without a handler
    }
    switch (mainType) {
    case 2:  // the page is shown at once; its streams follow the waiting request
    case 12: // the window's place
    case 14: // the alarm-type switches
    case 15:
    case 22: // version checks, which answer once the network has
    case 36:
        return true;
    case 18: // the settings file and the chooser; reading the settings is a step of the window
        return subType != 51;
    case 302: // the extra operations that touch neither the device, the window nor the result
        return subType != 3 && subType != 5 && subType != 7 && subType != 8 && subType != 18;
    default:
        return mainTypeTable().count(mainType) == 0; // 0 and the default answer
    }
}
