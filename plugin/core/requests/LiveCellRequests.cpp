// Operations on live cells: colours, play state, full screen, sound, snapshots, recording and
// aspect ("MainType" 4), the snapshot of one channel (19), electronic pan/tilt/zoom (24),
// two-lens zoom (29) and analysis rules (34).

#include <QDeadlineTimer>
#include <QThread>

#include "plugin/base/CDataCenter.h"
#include "plugin/base/CTQConnect.h"
#include "plugin/base/LightWeightLog.h"
#include "plugin/base/PluginJson.h"
#include "plugin/base/PluginResult.h"
#include "plugin/core/CPluginManage.h"
#include "plugin/media/AnalyzeRule.h"
#include "plugin/media/PlayWidget.h"

namespace {

// The SubType values of MainType 4; any other value is answered as unsupported.
enum CellSubType {
    CELL_GET_COLOR = 2,
    CELL_SET_COLOR = 3,
    CELL_PLAY_STATUS = 4,
    CELL_FULL_SCREEN = 5,
    CELL_CURRENT_CHANNEL = 7,
    CELL_SOUND = 8,
    CELL_SNAPSHOT = 9,
    CELL_RECORD = 10,
    CELL_ORIGINAL_RATIO = 12,
    CELL_STRETCH = 13,
};

// onMainMsgElectPTZ sorts commands by comparing them with these values, so the ranges must stay in
// this order.
enum ElectCommand {
    ELECT_MOVE_LAST = 3, // 0 to 3 move up, down, left, right
    ELECT_ZOOM_OUT = 4,
    ELECT_ZOOM_IN = 5,
    ELECT_PRESET_FIRST = 6, // 6 to 8 delete, add, go to a preset
    ELECT_PRESET_LAST = 8,
    ELECT_RESET = 9,
    ELECT_OPEN = 10,
};

// The device stream of a channel that no cell shows gets this long to bring its first picture,
// looked for this often.
constexpr int kSnapshotStreamWaitMs = 2000;
// With a 2000 ms wait this allows about 100 checks.
constexpr unsigned long kSnapshotPollMs = 20;

// Page calls give 0 on success; any other value maps to failure, including the -1 that callers
// keep when no call ran.
int resultOf(int nPageResult)
{
    return nPageResult == 0 ? kRetSuccess : kRetFailed;
}

// Turns text in the local 8-bit encoding into a std::string for the JSON answer.
std::string localText(const char* text)
{
    return QString::fromLocal8Bit(text).toStdString();
}

// Reads the local settings anew through the window with an empty style. Both callers run it inside
// returnToMainThreadSync.
LocalInfo reloadedLocalInfo(PlayWidget* window)
{
    LocalInfo info{};
    window->LoadLocalInfo(info, QString());
    return info;
}

// Byte fields go through uint8_t, so a Channel of 300 becomes 44. RuleLine and RuleRegion are
// optional. Region points beyond MAX_REGION_POINTS are ignored, and null points keep the values
// the caller gave them.
void readRule(const Json::Value& request, AnalyzeRuleInfo& rule)
{
    rule.Channel = int(uint8_t(jsonInt(request, "Channel")));
    rule.RuleType = uint8_t(jsonInt(request, "RuleType"));
    rule.ShowRule = uint8_t(jsonInt(request, "ShowRule"));
    rule.AlarmDirectLine = uint8_t(jsonInt(request, "AlarmDirectLine"));
    rule.AlarmDirectRegion = uint8_t(jsonInt(request, "AlarmDirectRegion"));
    rule.ptsNum = jsonInt(request, "ptsNum");
    const Json::Value& line = request["RuleLine"];
    if (!line.isNull()) {
        rule.RuleLine.StartX = jsonInt(line, "StartX");
        rule.RuleLine.StartY = jsonInt(line, "StartY");
        rule.RuleLine.StopX = jsonInt(line, "StopX");
        rule.RuleLine.StopY = jsonInt(line, "StopY");
    }
    const Json::Value& region = request["RuleRegion"];
    if (region.isNull())
        return;
    if (!region.isArray())
        throw JsonKeyError("RuleRegion");
    for (Json::ArrayIndex i = 0; i < AnalyzeRuleInfo::MAX_REGION_POINTS && i < region.size(); ++i) {
        if (region[i].isNull())
            continue;
        rule.RuleRegion[i].X = jsonInt(region[i], "X");
        rule.RuleRegion[i].Y = jsonInt(region[i], "Y");
    }
}

} // namespace

// Reads Channel once; `known` gates the calls that need a device channel. Each window call runs
// synchronously on the GUI thread, so the locals its lambda writes can be read right after.
void CPluginManage::answerCellRequest(int subType, const Json::Value& request, Json::Value& answer)
{
    const char* const function = "CPluginManage::onMainMsgPreview";
    const int channel = jsonInt(request, "Channel");
    const bool known = isDeviceChannel(channel);
    switch (subType) {
    case CELL_GET_COLOR: {
        int brightness = 0, contrast = 0, saturation = 0, hue = 0;
        if (known) {
            returnToMainThreadSync([&] {
                PlayWidget::getInstance()->GetColor(channel, brightness, contrast, saturation, hue);
            });
        }
        printPluginLog(
            QStringLiteral("nChannel=%1 nBrightness=%2 nContrast=%3 nSaturation=%4 nHue=%5")
                .arg(channel)
                .arg(brightness)
                .arg(contrast)
                .arg(saturation)
                .arg(hue),
            function);
        answer["nBrightness"] = brightness;
        answer["nContrast"] = contrast;
        answer["nSaturation"] = saturation;
        answer["nHue"] = hue;
        // The page reads the colours whatever "Ret" says.
        answer["Ret"] = kRetFailed;
        break;
    }
    case CELL_SET_COLOR: {
        const int type = jsonInt(request, "Type");
        const int value = jsonInt(request, "Value");
        int result = -1;
        returnToMainThreadSync([&] { result = PlayWidget::getInstance()->SetColor(type, value); });
        answer["Ret"] = resultOf(result);
        // The colour is set with no channel, so the answer names none.
        answer["Chn"] = -1;
        break;
    }
    case CELL_PLAY_STATUS: {
        int status = -1;
        if (known) {
            returnToMainThreadSync([&] {
                status = PlayWidget::getInstance()->GetPlayStatus(PlayWidget::PAGE_LIVE, channel);
            });
        }
        // Any negative status is answered as -1.
        answer["Status"] = status < 0 ? -1 : status;
        answer["Ret"] = status < 0 ? kRetFailed : kRetSuccess;
        break;
    }
    case CELL_FULL_SCREEN:
        returnToMainThreadSync([] { PlayWidget::getInstance()->onFullScreen(); });
        answer["Ret"] = kRetSuccess;
        answer["Chn"] = -1;
        break;
    case CELL_CURRENT_CHANNEL: {
        int current = -1;
        // Works without a channel check, because it asks the page for its current channel.
        returnToMainThreadSync(
            [&] { current = PlayWidget::getInstance()->GetCurChannel(PlayWidget::PAGE_CURRENT); });
        answer["Chn"] = current;
        answer["Ret"] = kRetSuccess;
        break;
    }
    case CELL_SOUND: {
        int result = -1;
        bool audio = false;
        if (known) {
            returnToMainThreadSync([&] {
                PlayWidget* window = PlayWidget::getInstance();
                // Toggles the sound and then reads it back, so "Audio" gives the state the window
                // reports even when SetAudio fails.
                const bool open = window->IsAudioOpen(PlayWidget::PAGE_LIVE, channel);
                result = window->SetAudio(PlayWidget::PAGE_LIVE, channel, !open);
                audio = window->IsAudioOpen(PlayWidget::PAGE_LIVE, channel);
            });
        }
        answer["Ret"] = resultOf(result);
        answer["Audio"] = audio;
        answer["Chn"] = channel;
        break;
    }
    case CELL_SNAPSHOT: {
        int result = -1;
        LocalInfo info{};
        if (known) {
            returnToMainThreadSync([&] {
                PlayWidget* window = PlayWidget::getInstance();
                result = window->CapturePicture(channel, false);
                // The saved path is read only after a capture that succeeded.
                if (result >= 0)
                    info = reloadedLocalInfo(window);
            });
        }
        answer["Ret"] = result < 0 ? kRetFailed : kRetSuccess;
        if (result >= 0)
            answer["CapPath"] = localText(info.CapPath);
        answer["Chn"] = channel;
        break;
    }
    case CELL_RECORD:
        recordChannels(channel, jsonInt(request, "Record") != 0, answer);
        break;
    case CELL_ORIGINAL_RATIO:
    case CELL_STRETCH: {
        int result = -1;
        returnToMainThreadSync([&] {
            PlayWidget* window = PlayWidget::getInstance();
            // Both aspect commands act on the current live channel, not on the request's Channel.
            const int current = window->GetCurChannel(PlayWidget::PAGE_LIVE);
            if (subType == CELL_ORIGINAL_RATIO) {
                printPluginLog(QStringLiteral("PlayControlCmdPlayOriginal--->%1").arg(current),
                               function);
                result = window->PlayOriginal(current);
            } else {
                result = window->PlayStretch(current);
            }
        });
        answer["Ret"] = resultOf(result);
        break;
    }
    default:
        // Sub-types 6 and 11 among them.
        answer["Ret"] = kRetUnsupported;
        break;
    }
}

// A channel of -1 records all device channels; any other value must be a device channel, or the
// answer is a failure.
void CPluginManage::recordChannels(int nChannel, bool bRecord, Json::Value& answer)
{
    const bool all = nChannel == -1;
    if (!all && !isDeviceChannel(nChannel)) {
        answer["Ret"] = kRetFailed;
        answer["Chn"] = nChannel;
        answer["Record"] = false;
        return;
    }
    const int oemCode = CDataCenter::getInstance()->oemCode();
    if (oemCode == 1 || oemCode == 2) {
        // The recording paths need each channel's codec; after a failed read they know that
        // they do not know it.
        CDataCenter::EncodeFlags flags{};
        const int read =
            CTQConnect::GetInstance()->GetEncodeFormats(m_devInfo.lLoginID, flags.data());
        if (read != kRetSuccess)
            printPluginLog(QStringLiteral("encode formats not read: %1").arg(read),
                           "CPluginManage::onMainMsgPreview", LOG_WARNING);
        CDataCenter::getInstance()->setEncodeFlags(flags);
    }

    // For all channels the answer carries Chn -1, and the results per channel go out in a separate
    // event with one ChnStatus entry for each channel index.
    if (all) {
        answer["Record"] = 0;
        answer["Chn"] = -1;
        Json::Value event(Json::objectValue);
        event["MainEvent"] = 0;
        event["SubEvent"] = 3;
        event["ChnStatus"] = Json::Value(Json::arrayValue);
        const int count = deviceChannelCount();
        returnToMainThreadSync([&] {
            PlayWidget* window = PlayWidget::getInstance();
            for (int i = 0; i < count; ++i) {
                bool recording = false;
                const int result = window->Record(i, bRecord, recording);
                Json::Value& status = event["ChnStatus"][i];
                status["Ret"] = resultOf(result);
                status["Chn"] = i;
                // Reports what IsRecording says, not the requested state.
                status["Record"] = window->IsRecording(i);
            }
        });
        sendJson(event);
        return;
    }

    int result = -1;
    LocalInfo info{};
    returnToMainThreadSync([&] {
        PlayWidget* window = PlayWidget::getInstance();
        bool recording = false;
        result = window->Record(nChannel, bRecord, recording);
        // RecPath is reloaded and answered even when recording failed.
        info = reloadedLocalInfo(window);
    });
    answer["Ret"] = resultOf(result);
    answer["RecPath"] = localText(info.RecPath);
    answer["Chn"] = nChannel;
    // Echoes the requested state.
    answer["Record"] = bRecord;
}

// SubType carries the channel. A channel that already has a live handle is captured directly, any
// other device channel through captureClosedChannel, and a channel outside the device fails.
void CPluginManage::onMainMsgCapture(const Json::Value& request)
{
    Json::Value answer(Json::objectValue);
    answer["Msg"] = request["MainType"];
    answer["Channel"] = request["SubType"];
    answer["MsgID"] = request["MsgID"];
    const int channel = jsonInt(request, "SubType");
    int result = -1;
    if (isDeviceChannel(channel)) {
        if (m_devInfo.lRealHandle[channel] > 0) {
            returnToMainThreadSync(
                [&] { result = PlayWidget::getInstance()->CapturePicture(channel, true); });
        } else {
            result = captureClosedChannel(channel);
        }
    }
    answer["Ret"] = result < 0 ? kRetFailed : kRetSuccess;
    sendJson(answer);
}

// Opens the channel for the snapshot in a cell that shows nothing (the current one when it is
// free), so that no channel the page shows loses its cell, and closes it again.
int CPluginManage::captureClosedChannel(int nChannel)
{
    bool playing = false;
    returnToMainThreadSync([&] {
        PlayWidget* window = PlayWidget::getInstance();
        // The current cell is used only when it shows no channel; otherwise the first free cell
        // among kMaxChannels is used. With no free cell nothing plays and the result stays -1.
        int cell = window->GetCurWndIndex();
        if (cell < 0 || window->GetWndChannel(PlayWidget::PAGE_LIVE, cell) >= 0) {
            cell = -1;
            for (int i = 0; i < kMaxChannels && cell < 0; ++i) {
                if (window->GetWndChannel(PlayWidget::PAGE_LIVE, i) < 0)
                    cell = i;
            }
        }
        playing = cell >= 0 && window->PreviewPlay(OSTREL_STREAM_MAIN, nChannel, cell) >= 0;
    });
    int result = -1;
    if (playing) {
        CTQConnect* connection = CTQConnect::GetInstance();
        // A handle above 0 means connected. The stream is requested and the first picture awaited
        // before the capture, and the same callback and user are given back to DisconnectChannel.
        const int handle =
            connection->ConnectChanel(m_devInfo.lLoginID, nChannel, OSTREL_STREAM_MAIN,
                                      &CPluginManage::CaptureDataCallback, channelUser(nChannel));
        if (handle > 0) {
            if (connection->RequestStream(m_devInfo.lLoginID, nChannel, OSTREL_STREAM_MAIN) &&
                waitForFirstPicture(nChannel)) {
                returnToMainThreadSync(
                    [&] { result = PlayWidget::getInstance()->CapturePicture(nChannel, true); });
            }
            connection->DisconnectChannel(handle, &CPluginManage::CaptureDataCallback,
                                          channelUser(nChannel));
        }
    }
    // Also when the stream did not open: the decode channel is not left playing.
    stopLivePreview(nChannel);
    return result;
}

// Checks before the deadline, so a picture already shown returns true at once. It gives up early
// when the page has gone. Each check runs on the GUI thread, while the sleeps run on this thread.
bool CPluginManage::waitForFirstPicture(int nChannel)
{
    QDeadlineTimer deadline(kSnapshotStreamWaitMs);
    for (;;) {
        bool shown = false;
        returnToMainThreadSync(
            [&] { shown = PlayWidget::getInstance()->HasLivePicture(nChannel); });
        if (shown)
            return true;
        if (deadline.hasExpired() || pageHasGone())
            return false;
        QThread::msleep(kSnapshotPollMs);
    }
}

void CPluginManage::onMainMsgElectPTZ(const Json::Value& request)
{
    Json::Value answer = answerFor(request);
    const int command = jsonInt(request, "SubType");
    const int channel = jsonInt(request, "Channel");
    if (command < 0 || command > ELECT_OPEN) {
        answer["Ret"] = kRetUnsupported;
        sendJson(answer);
        return;
    }
    // Commands 0 to 5 read "Step", 6 to 8 read "Preset", and 9 and 10 take no value. Command 7,
    // for example, passes its preset to PTZElectPresent.
    int value = 0;
    if (command <= ELECT_ZOOM_IN)
        value = jsonInt(request, "Step");
    else if (command <= ELECT_PRESET_LAST)
        value = jsonInt(request, "Preset");
    bool ok = false;
    if (isDeviceChannel(channel)) {
        returnToMainThreadSync([&] {
            PlayWidget* window = PlayWidget::getInstance();
            // Exact commands are matched first; what remains is a move (0 to 3) or a preset
            // command (6 to 8).
            if (command == ELECT_OPEN)
                ok = window->PTZElectOpen(channel, -1);
            else if (command == ELECT_RESET)
                ok = window->PTZElectRedu(channel);
            else if (command == ELECT_ZOOM_IN)
                ok = window->PTZElectZoomIn(channel, value);
            else if (command == ELECT_ZOOM_OUT)
                ok = window->PTZElectZoomOut(channel, value);
            else if (command <= ELECT_MOVE_LAST)
                ok = window->PTZElectronicMove(channel, command, value);
            else
                ok = window->PTZElectPresent(channel, command, value);
        });
    }
    answer["Ret"] = ok ? kRetSuccess : kRetFailed;
    sendJson(answer);
}

void CPluginManage::onMainMsgScaleSwitch(const Json::Value& request)
{
    Json::Value answer = answerFor(request);
    const int direction = jsonInt(request, "SubType");
    const int speed = jsonInt(request, "Speed");
    // The device takes the factor away from the GUI thread; this one waits for it.
    bool switched = false;
    WaitLatch taken;
    returnToMainThreadSync([&] {
        PlayWidget::getInstance()->ScaleSwitch(direction, speed, [&](bool bTaken) {
            // Written before the latch opens, so it is set when waitForCalls returns.
            switched = bTaken;
            taken.open();
        });
    });
    waitForCalls(taken);
    answer["Ret"] = switched ? kRetSuccess : kRetFailed;
    sendJson(answer);
}

void CPluginManage::onMainMsgAnalyzeRule(const Json::Value& request)
{
    Json::Value answer = answerFor(request);
    const int subType = jsonInt(request, "SubType");
    AnalyzeRuleInfo rule{};
    readRule(request, rule);
    // Starts as success; SetAnalyzeRule may overwrite it, and it is answered unchanged.
    int result = kRetSuccess;
    returnToMainThreadSync(
        [&] { PlayWidget::getInstance()->SetAnalyzeRule(subType, rule, result); });
    // The window number and channel are always answered as 0.
    answer["WndNum"] = 0;
    answer["Chn"] = 0;
    answer["Ret"] = result;
    sendJson(answer);
}
