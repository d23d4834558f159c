// Play controls of the playback cells ("MainType" 5, "SubType" 40), the requests on one cell
// (41 snapshot, 42 sound, 43 digital zoom, 44 recording, 45 state) and the playback page's
// window-status event.
#include "plugin/base/PluginJson.h"
#include "plugin/base/PluginResult.h"
#include "plugin/core/CPluginManage.h"
#include "plugin/core/PlaybackStatus.h"
#include "plugin/media/LocalInfo.h"
#include "plugin/media/PlayWidget.h"

using namespace PlaybackStatus;

namespace {

// Values of the request's "Cmd"; any other value makes applyPlayCommand return false, so that cell
// is answered as failed.
enum {
    CMD_PAUSE = 2,
    CMD_RESUME = 3,
    CMD_SEEK = 4,
    CMD_FASTER = 10,
    CMD_SLOWER = 11,
    CMD_STEP_FORWARD = 100,
    CMD_STEP_BACK = 101
};
// SubTypes handled by onPlaybackCellRequest; any other value there returns without sending an
// answer.
enum { SUB_SNAPSHOT = 41, SUB_SOUND = 42, SUB_ZOOM = 43, SUB_RECORD = 44, SUB_STATE = 45 };

bool isCell(int nWndIndex)
{
    return nWndIndex >= 0 && nWndIndex < PlaybackState::kCells;
}

// The next speed of "slower" (16 to 19, then back to normal) or "faster" (32 to 35).
int nextSpeed(int nOld, int nFirst)
{
    // From inside the four steps the speed moves up by one; from the last step (nFirst + 3) it
    // returns to STATE_NORMAL; from any other state, paused and stepping included, it starts at
    // nFirst.
    const int nLast = nFirst + 3;
    if (nOld >= nFirst && nOld < nLast)
        return nOld + 1;
    return nOld == nLast ? STATE_NORMAL : nFirst;
}

// The device follows the picture: while the picture stands (paused or stepping) the device
// pauses too, since the decoder refuses what it cannot take within a second and those
// pictures would be lost; a picture that moves again has the device send again.
void followOnDevice(int handle, int nTarget, int nOld)
{
    CTQConnect* connection = CTQConnect::GetInstance();
    if (isStanding(nTarget)) {
        if (isStanding(nOld))
            return;
        // SetPlaybackSpeed pauses when it leaves a fast or slow speed; from normal speed the
        // return to normal speed it sends first changes nothing.
        connection->SetPlaybackSpeed(handle, STATE_PAUSE,
                                     isFast(nOld) || isSlow(nOld) ? nOld : STATE_FAST_1);
        return;
    }
    // Leaving a paused or stepping state for a speed other than normal first resumes the device at
    // normal speed; nOld is then set to STATE_NORMAL, so the final call changes speed from normal.
    if (isStanding(nOld) && nTarget != STATE_NORMAL) {
        connection->SetPlaybackSpeed(handle, STATE_NORMAL, STATE_PAUSE);
        nOld = STATE_NORMAL;
    }
    // Every target that is not standing ends here with one call from the old (or just-resumed)
    // state to the target.
    connection->SetPlaybackSpeed(handle, nTarget, nOld);
}

// A cell's recording, digital-zoom and sound flags and its status; on the GUI thread.
Json::Value cellState(PlayWidget& window, int nWndIndex)
{
    bool bRecording = false;
    bool bZoom = false;
    bool bAudio = false;
    // The three flags come back through reference parameters; Status is the widget's playback
    // status for the cell.
    window.GetPlaybackWndState(nWndIndex, bRecording, bZoom, bAudio);
    Json::Value state;
    state["Zoom"] = bZoom;
    state["Record"] = bRecording;
    state["Audio"] = bAudio;
    state["Status"] = window.GetPlayStatus(PlayWidget::PAGE_PLAYBACK, nWndIndex);
    return state;
}

} // namespace

// Applies one play command to a playing cell: a device playback makes the device follow first,
// then the widget changes the picture, and the state the widget reports becomes the cell's
// nPlayState. It returns true only when the widget reached the target.
bool CPluginManage::applyPlayCommand(int nWndIndex, int nCmd, int nParam)
{
    PlaybackCellContext& context = m_playback.cells[nWndIndex];
    const int handle = deviceRecord().lPlaybackHandle[nWndIndex];
    const bool bDevice = m_playback.bDevicePlayback[nWndIndex];
    const int nOld = context.nPlayState;
    // control compares against nOld, the state from before the command, so followOnDevice sees the
    // change the widget is about to make.
    const auto control = [&](int nTarget) {
        if (bDevice)
            followOnDevice(handle, nTarget, nOld);
        int nState = nOld;
        onPlayWidget(
            [&](PlayWidget& window) { nState = window.PlaybackControl(nWndIndex, nTarget); });
        // The widget's state is stored even when it missed the target, so the next nextSpeed step
        // starts from the state the cell really has.
        context.nPlayState = nState;
        return nState == nTarget;
    };
    switch (nCmd) {
    case CMD_PAUSE:
        return control(STATE_PAUSE);
    case CMD_RESUME:
        return control(STATE_NORMAL);
    case CMD_SLOWER:
        return control(nextSpeed(nOld, STATE_SLOW_1));
    case CMD_FASTER:
        return control(nextSpeed(nOld, STATE_FAST_1));
    case CMD_STEP_FORWARD:
        return control(STATE_STEP_FORWARD);
    case CMD_STEP_BACK:
        return control(STATE_STEP_BACK);
    case CMD_SEEK: {
        bool bDone = false;
        if (!bDevice) {
            onPlayWidget([&](PlayWidget& window) {
                // A local file seeks by fraction: a Param of 250 becomes 0.25 of the file.
                bDone = window.SetPlayPos(nWndIndex, float(nParam) / 1000.0f) != 0;
            });
            return bDone;
        }
        // A device playback turns the position into seconds through the widget and asks the device
        // to seek; 0 seconds counts as failure, and success means the widget's query of the
        // playback state succeeded.
        int nSeconds = 0;
        onPlayWidget(
            [&](PlayWidget& window) { nSeconds = window.GetPlayTimeByPos(nWndIndex, nParam); });
        if (nSeconds != 0 && CTQConnect::GetInstance()->SetPlaybackPos(handle, nSeconds))
            onPlayWidget([&](PlayWidget& window) { bDone = window.QueryPlaybackState(nWndIndex); });
        return bDone;
    }
    default:
        return false;
    }
}

void CPluginManage::onPlaybackControl(const Json::Value& request)
{
    // The answer's own Ret is always success; each target cell's result, status and speed step
    // goes into ChnStatus.
    requireKeys(request, {"Channel", "Cmd"});
    Json::Value answer = answerFor(request);
    const int nChannel = jsonInt(request, "Channel");
    const int nCmd = jsonInt(request, "Cmd");
    if (nCmd == CMD_SEEK)
        requireKeys(request, {"Param"});
    // Param is used only by a seek; other commands ignore it.
    const int nParam = jsonInt(request, "Param");
    // (cell, channel) pairs: every cell for channel -1, else the cell showing the channel.
    std::vector<std::pair<int, int>> targets;
    onPlayWidget([&](PlayWidget& window) {
        if (nChannel == -1) {
            for (int cell = 0; cell < PlaybackState::kCells; ++cell)
                targets.emplace_back(cell, window.GetWndChannel(PlayWidget::PAGE_PLAYBACK, cell));
        } else {
            // For one channel the cell is -1 when no cell shows it; that entry is still answered,
            // with status 2.
            targets.emplace_back(window.GetWndIndexByChannel(PlayWidget::PAGE_PLAYBACK, nChannel),
                                 nChannel);
        }
    });
    Json::Value states(Json::arrayValue);
    for (const auto& [nWndIndex, nCellChannel] : targets) {
        bool bDone = false;
        int nStatus = 2; // a channel without a cell
        int nState = -1;
        if (isCell(nWndIndex)) {
            // A cell without a channel or a playback handle is not commanded, but its current
            // state is still reported.
            if (nCellChannel >= 0 && deviceRecord().lPlaybackHandle[nWndIndex] > 0)
                bDone = applyPlayCommand(nWndIndex, nCmd, nParam);
            nState = m_playback.cells[nWndIndex].nPlayState;
            nStatus = pageStatus(nState);
        }
        Json::Value state;
        state["Ret"] = bDone ? kRetSuccess : kRetFailed;
        state["Chn"] = nCellChannel;
        state["Wnd"] = nWndIndex;
        state["Status"] = nStatus;
        if (speedStep(nState) > 0)
            state["Mode"] = speedStep(nState);
        states.append(state);
    }
    answer["Cmd"] = nCmd;
    answer["Ret"] = kRetSuccess;
    answer["ChnStatus"] = states;
    sendJson(answer);
}

// Finds the cell showing the channel and then acts on one of its features. The snapshot, zoom and
// toggles act only when the cell has a playback handle, while sound, recording and state still
// report the current flags.
void CPluginManage::onPlaybackCellRequest(const Json::Value& request, int nSubType)
{
    requireKeys(request, {"Channel"});
    Json::Value answer = answerFor(request);
    const int nChannel = jsonInt(request, "Channel");
    int nRet = kRetFailed;
    int nWndIndex = -1;
    onPlayWidget([&](PlayWidget& window) {
        nWndIndex = window.GetWndIndexByChannel(PlayWidget::PAGE_PLAYBACK, nChannel);
    });
    const bool bPlaying =
        nChannel >= 0 && isCell(nWndIndex) && deviceRecord().lPlaybackHandle[nWndIndex] > 0;
    LocalInfo info{};
    switch (nSubType) {
    case SUB_SNAPSHOT:
        if (bPlaying)
            onPlayWidget([&](PlayWidget& window) {
                if (window.CapturePicture(nWndIndex, false) >= 0)
                    nRet = kRetSuccess;
            });
        LocalSettings::readClientConfig(info);
        // The capture folder is reported whether or not the snapshot was taken.
        answer["CapPath"] = QString::fromLocal8Bit(info.CapPath).toStdString();
        break;
    case SUB_SOUND: {
        bool bAudio = false;
        onPlayWidget([&](PlayWidget& window) {
            bAudio = window.IsAudioOpen(PlayWidget::PAGE_PLAYBACK, nWndIndex);
            if (bPlaying && window.SetAudio(PlayWidget::PAGE_PLAYBACK, nWndIndex, !bAudio) == 0)
                nRet = kRetSuccess;
            // Sound is read, toggled and read again, so Audio shows the flag after the attempt
            // even when the toggle failed.
            bAudio = window.IsAudioOpen(PlayWidget::PAGE_PLAYBACK, nWndIndex);
        });
        answer["Audio"] = bAudio;
        break;
    }
    case SUB_ZOOM: {
        bool bZoom = false;
        if (bPlaying)
            onPlayWidget([&](PlayWidget& window) {
                if (window.PlaybackDigitalZoom(nWndIndex) >= 0)
                    nRet = kRetSuccess;
                bZoom = window.IsDigitalZoom(PlayWidget::PAGE_PLAYBACK, nWndIndex);
            });
        answer["Zoom"] = bZoom;
        break;
    }
    case SUB_RECORD: {
        bool bRecording = false;
        onPlayWidget([&](PlayWidget& window) {
            bRecording = window.IsPlaybackRecording(nWndIndex);
            // Unlike SetAudio, PlaybackRecord signals success with a nonzero return.
            if (bPlaying && window.PlaybackRecord(nWndIndex, 0, !bRecording) != 0)
                nRet = kRetSuccess;
            // A stop that failed (the disk cut the file short) has ended the recording too.
            bRecording = window.IsPlaybackRecording(nWndIndex);
        });
        answer["Record"] = bRecording;
        LocalSettings::readClientConfig(info);
        answer["RecPath"] = QString::fromLocal8Bit(info.RecPath).toStdString();
        break;
    }
    case SUB_STATE: {
        Json::Value data;
        // Defaults for a negative channel, which is not looked up in the widget; for any other
        // channel cellState replaces all four keys.
        data["Zoom"] = false;
        data["Record"] = false;
        data["Audio"] = false;
        data["Status"] = 0;
        if (nChannel >= 0)
            onPlayWidget([&](PlayWidget& window) { data = cellState(window, nWndIndex); });
        data["Chn"] = nChannel;
        data["Wnd"] = nWndIndex;
        answer["Data"] = data;
        nRet = kRetSuccess;
        break;
    }
    default:
        return;
    }
    // The state answer carries Chn and Wnd inside Data instead of at the top level.
    if (nSubType != SUB_STATE) {
        answer["Chn"] = nChannel;
        answer["Wnd"] = nWndIndex;
    }
    answer["Ret"] = nRet;
    sendJson(answer);
}

void CPluginManage::sendPlaybackWndStatusEvent(int nWndIndex)
{
    Json::Value data;
    onPlayWidget([&](PlayWidget& window) { data = cellState(window, nWndIndex); });
    // Mode comes from the stored nPlayState rather than from the widget, and it stays -1 for any
    // other status or an index outside the cells.
    const int nStatus = data["Status"].asInt();
    // The speed step of a slow or fast cell.
    int nMode = -1;
    if ((nStatus == 5 || nStatus == 6) && isCell(nWndIndex))
        nMode = speedStep(m_playback.cells[nWndIndex].nPlayState);
    data["Wnd"] = nWndIndex;
    data["Mode"] = nMode;
    Json::Value event;
    event["MainEvent"] = 1;
    event["SubEvent"] = 0;
    event["Data"] = data;
    sendJson(event);
}
