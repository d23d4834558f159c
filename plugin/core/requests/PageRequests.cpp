// Page, split, cell selection and window placement requests, and the window-status events of
// the cell the user selects.

#include <cstring>

#include "plugin/base/LightWeightLog.h"
#include "plugin/base/PluginJson.h"
#include "plugin/base/PluginResult.h"
#include "plugin/core/CPluginManage.h"
#include "plugin/media/PlayWidget.h"

namespace {

constexpr int kSplitModes = 7; // 1, 4, 9, 16, 25, 36 and 64 cells
constexpr int kPlaybackCells = 4;
constexpr int kReopenOpen = 1;
constexpr int kReopenExtraStream = 2;
constexpr int kShowWindow = 2;
constexpr int kMoveWindow = 4;

} // namespace

void CPluginManage::onMainMsgPageIndex(const Json::Value& request)
{
    requireKeys(request, {"SubType"});
    Json::Value answer = answerFor(request);
    const int page = jsonInt(request, "SubType");
    // Asked while another request waits for the device: the page is shown at once, and its
    // streams follow once that request, which may be changing them, is done.
    if (m_wait.isWaiting())
        m_afterRequest.push_back([this, page] { switchPageStreams(page); });
    else
        switchPageStreams(page);
    returnToMainThreadSync([page] { PlayWidget::getInstance()->SetPageIndex(page); });
    answer["Ret"] = kRetSuccess;
    sendJson(answer);
}

void CPluginManage::switchPageStreams(int page)
{
    if (page != PlayWidget::PAGE_COLOR)
        endColorSetSession();
    if (page != PlayWidget::PAGE_PLAYBACK)
        leavePlaybackPage();
    if (page == PlayWidget::PAGE_LIVE)
        reopenLiveChannels();
    else if (page == PlayWidget::PAGE_PLAYBACK)
        setLiveChannelsAside();
}

// Live channels close while the playback page is shown; the device record's reopen tables keep
// where they were shown and with which stream.
void CPluginManage::setLiveChannelsAside()
{
    for (int i = 0; i < kMaxChannels; ++i) {
        if (m_devInfo.lRealHandle[i] <= 0)
            continue;
        disconnectLiveStream(i);
        returnToMainThreadSync([this, i] {
            PlayWidget* window = PlayWidget::getInstance();
            m_devInfo.byReopenCell[i] =
                (unsigned char)window->GetWndIndexByChannel(PlayWidget::PAGE_LIVE, i);
            m_devInfo.byReopenFlag[i] =
                (unsigned char)(kReopenOpen | ((window->GetStreamType(i) & 1) << 1));
            window->PreviewStop(i);
        });
        m_devInfo.lRealHandle[i] = -1;
        m_bResumePending = true;
    }
}

// Opens the channels set aside (by the playback page or a re-log-in) in their cells again; the
// page hears how each went when the playback page had set them aside.
void CPluginManage::reopenLiveChannels()
{
    Json::Value event(Json::objectValue);
    event["MainEvent"] = 0;
    event["SubEvent"] = 3;
    event["ChnStatus"] = Json::Value(Json::arrayValue);
    const int count = deviceChannelCount();
    for (int i = 0; i < count; ++i) {
        const int flags = m_devInfo.byReopenFlag[i];
        const int cell = m_devInfo.byReopenCell[i];
        const int stream = (flags & kReopenExtraStream) ? OSTREL_STREAM_EXTRA : OSTREL_STREAM_MAIN;
        int ret = m_devInfo.lRealHandle[i] > 0 ? kRetSuccess : kRetFailed;
        // 255 stands for no cell; the grid has 64.
        if ((flags & kReopenOpen) && ret != kRetSuccess && cell < kMaxChannels) {
            int error = 0;
            ret = openLiveChannel(i, stream, cell, error);
        }
        Json::Value& status = event["ChnStatus"][i];
        status["Ret"] = ret;
        status["Chn"] = i;
        status["Stream"] = stream;
    }
    returnToMainThreadSync([&] {
        PlayWidget* window = PlayWidget::getInstance();
        for (int i = 0; i < count; ++i)
            event["ChnStatus"][i]["Record"] = window->IsRecording(i);
    });
    std::memset(m_devInfo.byReopenFlag, 0, sizeof m_devInfo.byReopenFlag);
    std::memset(m_devInfo.byReopenCell, 0, sizeof m_devInfo.byReopenCell);
    if (m_bResumePending)
        sendJson(event);
    m_bResumePending = false;
}

void CPluginManage::onMainMsgChangeSplit(const Json::Value& request)
{
    requireKeys(request, {"SubType"});
    Json::Value answer = answerFor(request);
    const int mode = jsonInt(request, "SubType");
    const bool known = mode >= 0 && mode < kSplitModes;
    int channel = -1;
    returnToMainThreadSync([&] {
        PlayWidget* window = PlayWidget::getInstance();
        if (known)
            window->ChangeSplit(mode);
        channel = window->GetWndChannel(PlayWidget::PAGE_LIVE, 0);
    });
    answer["Chn"] = channel;
    answer["SubMsg"] = mode;
    answer["Ret"] = known ? kRetSuccess : kRetFailed;
    sendJson(answer);
}

void CPluginManage::onMainMsgSelectWnd(const Json::Value& request)
{
    requireKeys(request, {"SubType"});
    Json::Value answer = answerFor(request);
    const int cell = jsonInt(request, "SubType");
    const bool known = cell >= 0 && cell < kPlaybackCells;
    if (known)
        returnToMainThreadSync([cell] { PlayWidget::getInstance()->SetSelectWnd(cell); });
    answer["Msg"] = jsonInt(request, "MainType");
    answer["SubMsg"] = cell;
    answer["Ret"] = known ? kRetSuccess : kRetFailed;
    sendJson(answer);
}

void CPluginManage::onMainMsgWindowPos(const Json::Value& request)
{
    requireKeys(request, {"SubType"});
    const int kind = jsonInt(request, "SubType");
    const Json::Value& pos = request["Pos"];
    // Showing and moving place the window; hiding needs no place.
    if (kind == kShowWindow || kind == kMoveWindow) {
        requireKeys(request, {"Pos"});
        requireKeys(pos, {"Left", "Top", "Width", "Height"});
    }
    int left = 0, top = 0, width = 0, height = 0;
    if (!pos.isNull()) {
        left = jsonInt(pos, "Left");
        top = jsonInt(pos, "Top");
        width = jsonInt(pos, "Width");
        height = jsonInt(pos, "Height");
    }
    returnToMainThreadSync(
        [&] { PlayWidget::getInstance()->onWidgetStatuChange(kind, left, top, width, height); });
    // Sentamo's HTTP command path adds "Potocol" and expects no answer.
    if (!request["Potocol"].isNull())
        return;
    Json::Value answer = answerFor(request);
    answer["Msg"] = jsonInt(request, "MainType");
    answer["SubMsg"] = kind;
    answer["Ret"] = kRetSuccess;
    sendJson(answer);
}

void CPluginManage::sendWndStatusEvent(int nPageId, int nWndIndex)
{
    if (nPageId == PlayWidget::PAGE_PLAYBACK) {
        sendPlaybackWndStatusEvent(nWndIndex);
        return;
    }
    if (nPageId != PlayWidget::PAGE_LIVE)
        return;
    int channel = -1;
    LiveChannelState state;
    returnToMainThreadSync([&] {
        channel = PlayWidget::getInstance()->GetWndChannel(PlayWidget::PAGE_LIVE, nWndIndex);
        state = liveChannelState(channel);
    });
    Json::Value event(Json::objectValue);
    event["MainEvent"] = 0;
    event["SubEvent"] = 0;
    Json::Value& data = event["Data"];
    data["Channel"] = channel;
    data["Wnd"] = nWndIndex;
    addLiveChannelState(data, state);
    sendJson(event);
    sendShowElect(isTableChannel(channel) ? m_electPtz[size_t(channel)].nShowElect : 0);
}
