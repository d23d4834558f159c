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
