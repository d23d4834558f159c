// Live-view requests ("MainType" 4): opening and closing live channels here, the operations on
// a live cell in LiveCellRequests.cpp.
//
// A channel's decode channel is opened on the GUI side first and its device stream second; a
// stream that does not open closes the decode channel again. Channel values of the page are
// checked against the device's channels before any table is indexed.

#include <cstdint>
#include <vector>

#include "ConcurrentCalls.h"
#include "plugin/base/CTQConnect.h"
#include "plugin/base/LightWeightLog.h"
#include "plugin/base/PluginJson.h"
#include "plugin/base/PluginResult.h"
#include "plugin/core/CPluginManage.h"
#include "plugin/media/PlayWidget.h"

namespace {

// Only these two SubTypes are handled in this file; any other value goes to answerCellRequest.
enum PreviewSubType {
    PREVIEW_OPEN = 0,
    PREVIEW_CLOSE = 1,
};
// With "Channel" -1, every channel the device reports is opened.
constexpr int kAllChannels = -1;
// "Channel" 256 + N opens the first N channels.
constexpr int kFirstChannels = 256;
// The "Stream" value reported for each channel in the status event built by closeChannels when it
// closes all channels.
constexpr int kStreamOfClosedChannel = 9;

bool isStreamType(int nStream)
{
    // Only the main or the extra stream is accepted; any other "Stream" value refuses the open
    // request.
    return nStream == OSTREL_STREAM_MAIN || nStream == OSTREL_STREAM_EXTRA;
}

Json::Value channelStatusEvent()
{
    Json::Value event(Json::objectValue);
    event["MainEvent"] = 0;
    event["SubEvent"] = 3;
    event["ChnStatus"] = Json::Value(Json::arrayValue);
    return event;
}

} // namespace

void CPluginManage::onMainMsgPreview(const Json::Value& request)
{
    // The answer is sent only after the handler returns, so the events a handler sends reach the
    // page before it.
    Json::Value answer = answerFor(request);
    switch (jsonInt(request, "SubType")) {
    case PREVIEW_OPEN:
        openChannels(request, answer);
        break;
    case PREVIEW_CLOSE:
        closeChannels(request, answer);
        break;
    default:
        answerCellRequest(jsonInt(request, "SubType"), request, answer);
        break;
    }
    sendJson(answer);
}

void CPluginManage::disconnectLiveStream(int nChannel)
{
    // A handle of 0 or below means there is no stream to end (0 none, negative a failed open). The
    // handle is set back to 0 afterwards. Callers must pass an index inside the table.
    int& handle = m_devInfo.lRealHandle[nChannel];
    if (handle <= 0)
        return;
    CTQConnect::GetInstance()->DisconnectChannel_V2(handle, &CPluginManage::RealDataCallbackV2,
                                                    channelUser(nChannel));
    handle = 0;
}

void CPluginManage::stopLivePreview(int nChannel)
{
    // This blocks until the GUI thread has stopped the cell's preview.
    returnToMainThreadSync([nChannel] { PlayWidget::getInstance()->PreviewStop(nChannel); });
}

void CPluginManage::closeLiveChannel(int nChannel)
{
    disconnectLiveStream(nChannel);
    stopLivePreview(nChannel);
}

int CPluginManage::openLiveChannel(int nChannel, int nStream, int nCell, int& nError)
{
    // Clearing the elect state first makes the new stream's first picture size count as a change.
    resetElectPtz(nChannel);
    int preview = -1;
    returnToMainThreadSync(
        [&] { preview = PlayWidget::getInstance()->PreviewPlay(nStream, nChannel, nCell); });
    const int ret = connectLiveStream(nChannel, nStream, preview, nError);
    // Only a stream failure has a running preview to undo. With kRetPreviewFailed nothing was
    // started.
    if (ret == kRetStreamFailed)
        stopLivePreview(nChannel);
    return ret;
}

int CPluginManage::connectLiveStream(int nChannel, int nStream, int nPreview, int& nError)
{
    int handle = 0;
    // Without a preview cell no stream is requested, and handle stays 0.
    if (nPreview >= 0)
        handle = CTQConnect::GetInstance()->ConnectChanel_V2(m_devInfo.lLoginID, nChannel, nStream,
                                                             &CPluginManage::RealDataCallbackV2,
                                                             channelUser(nChannel));
    return keepLiveStream(nChannel, nPreview, handle, nError);
}

LiveStreamStart CPluginManage::startLiveStream(int nLogin, int nChannel, int nStream)
{
    return CTQConnect::GetInstance()->StartLiveStream_V2(
        nLogin, nChannel, nStream, &CPluginManage::RealDataCallbackV2, channelUser(nChannel));
}

int CPluginManage::keepLiveStream(int nChannel, int nPreview, int nHandle, int& nError)
{
    // The table handle gets -1 on any failure. A handle of 0 from the device is turned into -1, so
    // nError becomes -1. A negative handle such as -7 is kept and returned as nError -7 with
    // kRetStreamFailed.
    int& handle = m_devInfo.lRealHandle[nChannel];
    if (nPreview < 0) {
        handle = -1;
        return kRetPreviewFailed;
    }
    handle = nHandle == 0 ? -1 : nHandle;
    if (handle < 0) {
        nError = handle;
        return kRetStreamFailed;
    }
    return kRetSuccess;
}

bool CPluginManage::isRecordingOnPage(int nChannel)
{
    bool recording = false;
    // Each call here is its own blocking round trip to the GUI thread.
    returnToMainThreadSync([&] { recording = PlayWidget::getInstance()->IsRecording(nChannel); });
    return recording;
}

int CPluginManage::currentLiveChannel()
{
    int channel = -1;
    returnToMainThreadSync(
        [&] { channel = PlayWidget::getInstance()->GetCurChannel(PlayWidget::PAGE_LIVE); });
    return channel;
}

void CPluginManage::openChannels(const Json::Value& request, Json::Value& answer)
{
    const int channel = jsonInt(request, "Channel");
    const int stream = jsonInt(request, "Stream");
    const int count = deviceChannelCount();
    // Take a device with 16 channels. Channel -1 opens 16 channels and channel 260 opens the first
    // 4. Channel 300 asks for 44 and is refused. Channel 256 is not "several" and fails
    // isDeviceChannel. Channel 5 opens one channel.
    const bool several = channel == kAllChannels || channel > kFirstChannels;
    const int severalCount = channel == kAllChannels ? count : channel - kFirstChannels;
    const bool known =
        several ? severalCount >= 1 && severalCount <= count : isDeviceChannel(channel);
    if (!known || !isStreamType(stream)) {
        printPluginLog(QStringLiteral("Channel %1 Stream %2 refused: the device has %3 channels")
                           .arg(channel)
                           .arg(stream)
                           .arg(count),
                       "CPluginManage::onMainMsgPreview", LOG_WARNING);
        // The refused answer echoes the request with "oldChn" -1 and kRetFailed, and it sends no
        // events.
        answer["Chn"] = channel;
        answer["oldChn"] = -1;
        answer["Stream"] = stream;
        answer["Ret"] = kRetFailed;
        return;
    }
    if (several)
        openSeveralChannels(severalCount, stream, answer);
    else
        openOneChannel(channel, stream, answer);
}

void CPluginManage::openOneChannel(int nChannel, int nStream, Json::Value& answer)
{
    // Reopening a channel that already streams (for example, to change its stream) ends the old
    // stream and preview first.
    if (m_devInfo.lRealHandle[nChannel] > 0) {
        closeLiveChannel(nChannel);
        clearElectPTZ(nChannel);
    }
    int cell = -1;
    int oldChannel = -1;
    returnToMainThreadSync([&] {
        PlayWidget* window = PlayWidget::getInstance();
        // The new channel goes into the selected cell, so whatever channel that cell showed is
        // closed and reported as "oldChn".
        cell = window->GetCurWndIndex();
        oldChannel = window->GetWndChannel(PlayWidget::PAGE_LIVE, cell);
    });
    // An empty cell, or a value outside the table, is reported as -1 and nothing is closed.
    if (isTableChannel(oldChannel)) {
        closeLiveChannel(oldChannel);
        clearElectPTZ(oldChannel);
    } else {
        oldChannel = -1;
    }
    answer["Chn"] = nChannel;
    answer["oldChn"] = oldChannel;
    answer["Stream"] = nStream;

    int error = 0;
    const int ret = openLiveChannel(nChannel, nStream, cell, error);
    // "Error" appears only on a stream failure. Only a success sends the channel-status event, and
    // that happens before the caller sends the answer.
    if (ret == kRetStreamFailed) {
        clearElectPTZ(nChannel);
        answer["Error"] = error;
    } else if (ret == kRetSuccess) {
        sendCurChannelStatus(nChannel, currentLiveChannel());
    }
    answer["Ret"] = ret;
}

// Channels 0 to count - 1 into cells 0 to count - 1; one channel-status event with each
// channel's result before the answer, which carries the last one. The GUI steps are made once
// for all channels, so that the device streams are asked for without waiting for the GUI
// thread, which is busy drawing the channels already open.
void CPluginManage::openSeveralChannels(int nCount, int nStream, Json::Value& answer)
{
    // For several channels, the answer's "Chn", "oldChn" and "Stream" are fixed at 0, and the
    // per-channel details go in the "ChnStatus" event.
    answer["Chn"] = 0;
    answer["oldChn"] = 0;
    answer["Stream"] = 0;
    for (int i = 0; i < nCount; ++i) {
        // The channels' streams end and their elect state clears before the single GUI call that
        // stops and replays all the cells.
        disconnectLiveStream(i);
        resetElectPtz(i);
    }
    std::vector<int> previews(size_t(nCount), -1);
    returnToMainThreadSync([&] {
        PlayWidget* window = PlayWidget::getInstance();
        for (int i = 0; i < nCount; ++i)
            window->PreviewStop(i);
        for (int i = 0; i < nCount; ++i)
            previews[size_t(i)] = window->PreviewPlay(nStream, i, i);
    });

    // The device is asked for all streams at once; what they gave is kept and logged here, on
    // this thread, in channel order.
    const int login = m_devInfo.lLoginID;
    auto starts = std::vector<LiveStreamStart>(size_t(nCount));
    // Each call writes only its own slot in starts, so the calls share no state. A channel without
    // a preview keeps a default-constructed entry, and keepLiveStream ignores that entry's handle
    // because the preview is negative.
    runConcurrently(
        nCount,
        [&](int i) {
            if (previews[size_t(i)] >= 0)
                starts[size_t(i)] = startLiveStream(login, i, nStream);
        },
        [this](WaitLatch& done) { waitForCalls(done); });
    std::vector<int> results(size_t(nCount), kRetFailed);
    std::vector<int> errors(size_t(nCount), 0);
    // Logging and keeping the handles happen after all the calls have returned, so the log stays
    // in channel order whatever order the device answers in.
    for (int i = 0; i < nCount; ++i) {
        if (previews[size_t(i)] >= 0)
            CTQConnect::GetInstance()->LogLiveStreamStart(starts[size_t(i)]);
        results[size_t(i)] =
            keepLiveStream(i, previews[size_t(i)], starts[size_t(i)].handle, errors[size_t(i)]);
    }

    Json::Value event = channelStatusEvent();
    int current = -1;
    returnToMainThreadSync([&] {
        PlayWidget* window = PlayWidget::getInstance();
        for (int i = 0; i < nCount; ++i) {
            // Failed streams have their previews stopped in the same GUI call that reads the
            // recording flags and the current channel.
            if (results[size_t(i)] == kRetStreamFailed)
                window->PreviewStop(i);
        }
        for (int i = 0; i < nCount; ++i)
            event["ChnStatus"][i]["Record"] = window->IsRecording(i);
        current = window->GetCurChannel(PlayWidget::PAGE_LIVE);
    });
    for (int i = 0; i < nCount; ++i) {
        Json::Value& status = event["ChnStatus"][i];
        if (results[size_t(i)] == kRetStreamFailed)
            status["Error"] = errors[size_t(i)];
        status["Ret"] = results[size_t(i)];
        status["Chn"] = i;
        status["Stream"] = nStream;
    }
    // The order of what reaches the page is: the current channel's status, the hidden elect
    // control, the "ChnStatus" event, and then the answer from the caller.
    sendCurChannelStatus(current, current);
    clearElectPTZ(current);
    sendJson(event);
    // nCount is at least 1, as openChannels checks, so back() exists. With 4 channels, "Ret" is
    // channel 3's result.
    answer["Ret"] = results.back();
}

void CPluginManage::closeChannels(const Json::Value& request, Json::Value& answer)
{
    // Read as a 64-bit number of which the low 32 bits count.
    const Json::Value& value = request["Channel"];
    if (!value.isNull() && !value.isIntegral())
        throw JsonKeyError("Channel");
    // Only the low 32 bits are kept. So 4294967295 and -1 both become -1 (close all), and a
    // missing "Channel" reads as 0. A non-integer value throws JsonKeyError.
    const uint64_t bits = value.isNull()     ? 0
                          : value.isUInt64() ? value.asUInt64()
                                             : uint64_t(value.asInt64());
    const int channel = int(uint32_t(bits));
    answer["Chn"] = channel;
    answer["Ret"] = kRetSuccess;
    if (channel == kAllChannels) {
        // For -1, the elect state of every table entry is cleared, not only the entries the device
        // reports.
        for (int i = 0; i < kMaxChannels; ++i)
            resetElectPtz(i);
    }
    printPluginLog(QStringLiteral("stop play channel:%1").arg(channel),
                   "CPluginManage::onMainMsgPreview");

    // Any value outside 0 to 63 closes all: pages send 255.
    if (isTableChannel(channel)) {
        // The stream is ended before the preview stops. The current channel is read in the same
        // GUI call as the stop.
        disconnectLiveStream(channel);
        int current = -1;
        returnToMainThreadSync([&] {
            PlayWidget* window = PlayWidget::getInstance();
            current = window->GetCurChannel(PlayWidget::PAGE_LIVE);
            window->PreviewStop(channel);
        });
        clearElectPTZ(channel);
        sendCurChannelStatus(channel, current);
    } else {
        // Every value that is not a table channel, including -1, lands here.
        Json::Value event = channelStatusEvent();
        event["Ret"] = kRetFailed;
        // Only the device's channels are walked. Each one gets a status entry with success and
        // kStreamOfClosedChannel, whether or not it was streaming.
        for (int i = 0; i < deviceChannelCount(); ++i) {
            if (m_devInfo.lRealHandle[i] > 0)
                closeLiveChannel(i);
            Json::Value& status = event["ChnStatus"][i];
            status["Ret"] = kRetSuccess;
            status["Chn"] = i;
            status["Stream"] = kStreamOfClosedChannel;
            // This costs one GUI round trip per channel.
            status["Record"] = isRecordingOnPage(i);
        }
        const int current = currentLiveChannel();
        sendCurChannelStatus(current, current);
        clearElectPTZ(current);
        sendJson(event);
    }
}
