// Colour-setting requests: the colour page shows one channel over a log-in and a stream of its
// own, so the live channels keep theirs while the page adjusts the picture.

#include "plugin/base/CTQConnect.h"
#include "plugin/base/LightWeightLog.h"
#include "plugin/base/PluginJson.h"
#include "plugin/base/PluginResult.h"
#include "plugin/core/CPluginManage.h"
#include "plugin/media/PlayWidget.h"

namespace {

constexpr int kRetNoColourPage = 121;
constexpr int kRetNoColourStream = 122;
constexpr int kRetNoSecondLogin = 1017;

// The colour-setting stream's blocks go straight to the colour page's decode channel.
int ColorSetDataCallback(int, int, const unsigned char* data, int length, void* user)
{
    if (!user)
        return -1;
    PlayWidget::InputColorSetData(data, length);
    return 1;
}

} // namespace

void CPluginManage::endColorSetSession()
{
    CTQConnect* connection = CTQConnect::GetInstance();
    if (m_devInfo.lColorHandle > 0) {
        connection->DisconnectChannel(m_devInfo.lColorHandle, ColorSetDataCallback, this);
        returnToMainThreadSync([] { PlayWidget::getInstance()->ColorSetPreviewStop(); });
        m_devInfo.lColorHandle = -1;
    }
    if (m_devInfo.lColorLoginID > 0) {
        connection->DisconnectDevice(m_devInfo.lColorLoginID);
        m_devInfo.lColorLoginID = -1;
    }
}

void CPluginManage::onMainMsgColorSet(const Json::Value& request)
{
    requireKeys(request, {"SubType"});
    const int subType = jsonInt(request, "SubType");
    if (subType != 0 && subType != 1) {
        sendDefaultAnswer(request);
        return;
    }
    const int channel = subType == 0 ? jsonInt(request, "Channel") : 0;
    const int streamType = subType == 0 ? jsonInt(request, "Stream") : 0;
    Json::Value answer = answerFor(request);
    endColorSetSession();
    if (subType == 1) {
        answer["Ret"] = kRetSuccess;
        sendJson(answer);
        return;
    }

    CTQConnect* connection = CTQConnect::GetInstance();
    // The second log-in only carries the stream: it must not report the device's alarms again.
    DEV_SESSION_INFO device = m_devInfo;
    device.szAlarmStyle[0] = '\0';
    int code = 0;
    const int loginId = connection->ConnectDevice(&device, &code);
    if (loginId <= 0) {
        answer["Ret"] = kRetNoSecondLogin;
        sendJson(answer);
        return;
    }
    m_devInfo.lColorLoginID = loginId;

    int started = -1;
    returnToMainThreadSync(
        [&] { started = PlayWidget::getInstance()->ColorSetPreviewStart(streamType); });
    if (started < 0) {
        m_devInfo.lColorHandle = -1;
        answer["Ret"] = kRetNoColourPage;
        sendJson(answer);
        return;
    }

    int handle =
        connection->ConnectChanel(loginId, channel, streamType, ColorSetDataCallback, this);
    if (handle == 0)
        handle = -1;
    m_devInfo.lColorHandle = handle;
    if (handle < 0) {
        returnToMainThreadSync([] { PlayWidget::getInstance()->ColorSetPreviewStop(); });
        connection->DisconnectDevice(loginId);
        m_devInfo.lColorLoginID = -1;
        answer["Ret"] = kRetNoColourStream;
    } else {
        answer["Ret"] = kRetSuccess;
    }
    sendJson(answer);
}
