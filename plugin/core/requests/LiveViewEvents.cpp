// Events of the live page: the current channel's status and whether its picture is large enough
// for electronic pan/tilt/zoom.

#include "plugin/base/LightWeightLog.h"
#include "plugin/core/CPluginManage.h"
#include "plugin/media/PlayWidget.h"

namespace {

// 2560 x 1440 and above.
constexpr int kElectMinPixels = 3686400;
// Sent as the "nShowElect" value when the window reports a change of the PTZ elect page. This
// keeps it apart from 0 (hide) and 1 (picture large enough), which the other senders use.
constexpr int kElectPageChanged = 2;

} // namespace

// Every show/hide and page-change notice goes out through this one event shape, "MainEvent" 0 with
// "SubEvent" 6.
void CPluginManage::sendShowElect(int nShowElect)
{
    Json::Value event(Json::objectValue);
    event["MainEvent"] = 0;
    event["SubEvent"] = 6;
    event["nShowElect"] = nShowElect;
    sendJson(event);
}

void CPluginManage::onChangePTZELectPage()
{
    sendShowElect(kElectPageChanged);
}

void CPluginManage::resetElectPtz(int nChannel)
{
    // The stored size is cleared so that the next size reported for this channel counts as a
    // change in onShowPTZElect and is sent again.
    m_electPtz[size_t(nChannel)] = ElectPtzInfo{};
    // The next key frame reports its size again.
    m_reportedSize[size_t(nChannel)] = 0;
}

void CPluginManage::clearElectPTZ(int nChannel)
{
    // The table is indexed only for table channels, but the hide event (0) is sent either way, so
    // a call with channel -1 still hides the control on the page.
    if (isTableChannel(nChannel))
        resetElectPtz(nChannel);
    sendShowElect(0);
}

void CPluginManage::onShowPTZElect(int nWidth, int nHeight, int nChannel)
{
    // The channel indexes m_electPtz, so values outside the table are dropped here.
    if (!isTableChannel(nChannel))
        return;
    ElectPtzInfo& info = m_electPtz[size_t(nChannel)];
    // A change of either dimension counts.
    if (nWidth == info.nWidth && nHeight == info.nHeight)
        return;
    printPluginLog(QStringLiteral("uHeight:%1,uWidth:%2").arg(nHeight).arg(nWidth),
                   "CPluginManage::onShowPTZElect");
    info.nWidth = nWidth;
    info.nHeight = nHeight;
    // The product is taken in 64 bits so large sizes cannot overflow int. For example, 2560 x 1440
    // = 3686400 gives 1, while 1920 x 1080 = 2073600 gives 0.
    info.nShowElect = qint64(nWidth) * nHeight >= kElectMinPixels ? 1 : 0;
    int curChannel = -1;
    // The size is stored for every channel, but the page is told only when this channel is the
    // live page's current one. The current channel is read on the GUI thread.
    returnToMainThreadSync(
        [&] { curChannel = PlayWidget::getInstance()->GetCurChannel(PlayWidget::PAGE_LIVE); });
    if (curChannel == nChannel)
        sendShowElect(info.nShowElect);
}

CPluginManage::LiveChannelState CPluginManage::liveChannelState(int nChannel)
{
    LiveChannelState state;
    // A negative channel gets the default-constructed state without touching the window.
    if (nChannel < 0)
        return state;
    PlayWidget* window = PlayWidget::getInstance();
    window->GetColor(nChannel, state.nBrightness, state.nContrast, state.nSaturation, state.nHue);
    state.bAudio = window->IsAudioOpen(PlayWidget::PAGE_LIVE, nChannel);
    state.bDigitalZoom = window->IsDigitalZoom(PlayWidget::PAGE_LIVE, nChannel);
    state.nRageState = window->GetPlayOriginalState(nChannel);
    state.nPlayStatus = window->GetPlayStatus(PlayWidget::PAGE_LIVE, nChannel);
    return state;
}

void CPluginManage::addLiveChannelState(Json::Value& data, const LiveChannelState& state)
{
    data["PlayStatus"] = state.nPlayStatus;
    // "Audio" goes out as 0/1, while "DigitalZoom" goes out as a JSON bool.
    data["Audio"] = state.bAudio ? 1 : 0;
    data["DigitalZoom"] = state.bDigitalZoom;
    data["RageState"] = state.nRageState;
    data["nBrightness"] = state.nBrightness;
    data["nContrast"] = state.nContrast;
    data["nSaturation"] = state.nSaturation;
    data["nHue"] = state.nHue;
}

void CPluginManage::sendCurChannelStatus(int nChannel, int nCurChannel)
{
    bool live = false;
    LiveChannelState state;
    // The page check and the state read happen in one GUI call, so the state belongs to the page
    // that was checked. No event is sent when another page is shown.
    returnToMainThreadSync([&] {
        live = PlayWidget::getInstance()->GetCurPageIndex() == PlayWidget::PAGE_LIVE;
        if (live)
            state = liveChannelState(nChannel);
    });
    if (!live)
        return;
    Json::Value event(Json::objectValue);
    event["MainEvent"] = 0;
    event["SubEvent"] = 2;
    Json::Value& data = event["Data"];
    data["Chn"] = nChannel;
    data["CurChannel"] = nCurChannel;
    addLiveChannelState(data, state);
    sendJson(event);
}
