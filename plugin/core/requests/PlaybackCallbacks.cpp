// The playback, download and conversion callbacks, and the dispatcher's work they and the
// playback timers start.
#include "PlaybackCallbacks.h"

#include <QFile>
#include <QThread>
#include <QTimerEvent>

#include "plugin/base/LightWeightLog.h"
#include "plugin/base/PluginResult.h"
#include "plugin/core/CPluginManage.h"
#include "plugin/media/PlayWidget.h"

namespace {

constexpr int kPageListMode = 1;
constexpr int kTimeListMode = 2;
// Values of a CallbackContext's nKind that onDownloadPos tells apart: a device playback, a record
// download (the only kind that reports progress to the page) and a picture download.
constexpr int kPlaybackKind = 0;
constexpr int kRecordDownload = 1;
constexpr int kPictureDownload = 2;
// Pause between one finished download and the start of the next; it is slept on the dispatcher's
// thread, so other posted work waits the same 200 ms.
constexpr unsigned long kNextFileDelayMs = 200;

// Guards every index into the per-cell arrays of the playback state and the device record, because
// a cell from a callback context or the page may be -1 or out of range.
bool isCell(int nWndIndex)
{
    return nWndIndex >= 0 && nWndIndex < PlaybackState::kCells;
}

// 0 before the first report.
int perMille(int nPos, int nTotal)
{
    // Scales a byte position to thousandths of the total, capped at 1000: 64000 of 128000 gives
    // 500, and a position past the total still gives 1000. A non-positive position returns before
    // dividing; the only caller passes a positive total.
    return nPos <= 0 ? 0 : int(qMin<qint64>(qint64(nPos) * 1000 / nTotal, 1000));
}

} // namespace

// Runs on the device library's thread and hands the data straight to the static playback input of
// the cell, without going through the dispatcher; it returns -1 when there is no context or no
// cell, and 1 otherwise.
int PlaybackDataCallback(int /*nHandle*/, int /*nDataKind*/, const unsigned char* pData,
                         int nLength, void* pUser)
{
    const auto* context = static_cast<const CallbackContext*>(pUser);
    if (!context || context->nWnd < 0)
        return -1;
    PlayWidget::InputPlaybackData(context->nWnd, pData, nLength);
    return 1;
}

void PlayPosCallback(int nHandle, int nTotal, int nCurrent, void* pUser)
{
    const auto* context = static_cast<const CallbackContext*>(pUser);
    // pManage is loaded atomically on each call, so a context whose dispatcher pointer has been
    // cleared makes the callback do nothing.
    CPluginManage* manage = context ? context->pManage.load() : nullptr;
    if (!manage)
        return;
    const int nKind = context->nKind;
    const int nWndIndex = context->nWnd;
    // The kind and cell are copied into the lambda rather than read from the context, because the
    // lambda runs later on the dispatcher's thread.
    manage->returnToThisThread(
        [=] { manage->onDownloadPos(nHandle, nTotal, nCurrent, nKind, nWndIndex); });
}

void FileEndCallback(int nPort, void* pUser)
{
    const auto* context = static_cast<const CallbackContext*>(pUser);
    CPluginManage* manage = context ? context->pManage.load() : nullptr;
    if (!manage)
        return;
    const int nChannel = context->nChannel;
    const int nWndIndex = context->nWnd;
    // The port cannot be closed from its own callback: the dispatcher stops it later.
    manage->returnToThisThread([=] { manage->onPlaybackEnd(nPort, nChannel, nWndIndex); });
}

void ConvertFilePosCallback(int nCurrent, int nTotal, void* pUser)
{
    auto* manage = static_cast<CPluginManage*>(pUser);
    printPluginLog(QStringLiteral("CurrentPos: %1 <--------------------> TotoalPos: %2")
                       .arg(nCurrent)
                       .arg(nTotal),
                   "CPluginManage::ConvertFilePosCallback");
    // A conversion that fails ends with -1; the chain goes on and keeps that file.
    if (manage && (nCurrent == nTotal || nCurrent == -1)) {
        // Only the last report (current equals total) or a failure (-1) moves the conversion chain
        // on; bConverted tells onConvertNextFile which of the two it was, and other progress
        // reports are only logged.
        const bool bConverted = nCurrent == nTotal;
        manage->returnToThisThread([=] { manage->onConvertNextFile(bConverted); });
    }
}

// Ends a local-file playback on the dispatcher's thread: stops the picture, clears the handle,
// lets the position timer stop if nothing else plays, and sends event 1/2 with the channel and
// cell.
void CPluginManage::onPlaybackEnd(int nPort, int nChannel, int nWndIndex)
{
    DEV_SESSION_INFO& device = deviceRecord();
    // A late end of a file the cell no longer plays changes nothing.
    if (!isCell(nWndIndex) || device.lPlaybackHandle[nWndIndex] <= 0 ||
        m_playback.bDevicePlayback[nWndIndex] || device.lPlaybackHandle[nWndIndex] != nPort)
        return;
    onPlayWidget([&](PlayWidget& window) { window.PlaybackStop(nWndIndex); });
    // Set to 0 after the widget stops, so a repeated end report for the same port fails the handle
    // test above and changes nothing.
    device.lPlaybackHandle[nWndIndex] = 0;
    stopPlaybackTimerIfIdle();
    Json::Value event;
    event["MainEvent"] = 1;
    event["SubEvent"] = 2;
    event["Data"]["Chn"] = nChannel;
    event["Data"]["Wnd"] = nWndIndex;
    sendJson(event);
}

// Handles the position reports posted by PlayPosCallback: a device playback acts only on its end,
// while a download records each position, and its end either completes or fails the file before
// the next file of the list is started.
void CPluginManage::onDownloadPos(int nHandle, int nTotal, int nCurrent, int nKind, int nWndIndex)
{
    DEV_SESSION_INFO& device = deviceRecord();
    if (nKind == kPlaybackKind) {
        // A playback reports only the end of its data; reports of a playback the cell no longer
        // plays are dropped.
        if (!isCell(nWndIndex) || nCurrent != OSTREL_POSITION_END ||
            !m_playback.bDevicePlayback[nWndIndex] || device.lPlaybackHandle[nWndIndex] != nHandle)
            return;
        if (m_playback.nPlayListMode == kPageListMode) {
            // The decoder still holds pictures: the second timer waits for them to be shown.
            if (m_playback.nSecondTimer == 0)
                m_playback.nSecondTimer = startTimer(1000, Qt::CoarseTimer);
        } else {
            // In time-list mode (any mode but page list) the end of a cell's data ends its
            // playback at once, with no wait for the decoder.
            EndPlaybackBuf(nWndIndex);
        }
        return;
    }
    if ((nKind != kRecordDownload && nKind != kPictureDownload) || device.lDownloadHandle <= 0 ||
        device.lDownloadHandle != nHandle)
        return;
    const bool bEnd = nCurrent == OSTREL_POSITION_END;
    const int nLastPos = m_playback.nDownloadPos;
    // A download is whole only when the last position seen before the end report equals the total:
    // with a total of 128000, reports of 64000, 128000 and then the end give bComplete, but an end
    // right after 64000 does not.
    const bool bComplete = bEnd && nLastPos == nTotal;
    // The end marker is not a position, so nDownloadPos keeps the last real one for the
    // completeness test and the final percentage.
    if (!bEnd)
        m_playback.nDownloadPos = nCurrent;
    if (nKind == kRecordDownload && nTotal > 0) {
        Json::Value event;
        event["MainEvent"] = 1;
        event["SubEvent"] = 4;
        // At the end the last real position is reported, so a failed download shows how far it
        // got.
        event["Data"]["Pos"] = perMille(bEnd ? nLastPos : nCurrent, nTotal);
        // The file did not arrive whole: the library has removed what came.
        if (bEnd && !bComplete)
            event["Ret"] = kRetFailed;
        sendJson(event);
    }
    if (!bEnd)
        return;
    // The handle is stopped and zeroed before the next file starts, so later reports carrying the
    // old handle fail the handle test above.
    CTQConnect::GetInstance()->StopDownLoad(device.lDownloadHandle);
    device.lDownloadHandle = 0;
    if (!bComplete) {
        printPluginLog(QStringLiteral("download %1 incomplete: %2 of %3 bytes")
                           .arg(m_playback.downloadList.nCurrent)
                           .arg(nLastPos)
                           .arg(nTotal),
                       "CPluginManage::onDownloadPos", LOG_WARNING);
        m_playback.bDownloadFailed = true;
        // The failed file's entry leaves downloadMap, and bDownloadFailed records for the whole
        // list that at least one file failed.
        m_playback.downloadMap.remove(m_playback.downloadList.nCurrent);
    }
    const QString picture = m_playback.strCurDownloadFile;
    // The page's background picture is set only from a picture download that arrived whole and
    // exists on disk.
    if (bComplete && nKind == kPictureDownload && !picture.isEmpty() && QFile::exists(picture))
        onPlayWidget([&](PlayWidget& window) { window.SetPlaybackBackImage(picture); });
    QThread::msleep(kNextFileDelayMs);
    downloadNextFile();
}

// Serves the two playback timers: the position timer sends event 1/3 for each reported cell, and
// the second timer polls one cell's decoder until its buffers are empty and then ends that
// playback; other timers go to QObject.
void CPluginManage::timerEvent(QTimerEvent* event)
{
    if (event->timerId() == m_playback.nPlaybackTimer && m_playback.nPlaybackTimer != 0) {
        const int nMode = m_playback.nPlayListMode;
        // Positions are gathered inside the widget call and sent after it, so no JSON is sent from
        // within onPlayWidget.
        std::vector<Json::Value> positions;
        onPlayWidget([&](PlayWidget& window) {
            if (window.GetCurPageIndex() != PlayWidget::PAGE_PLAYBACK)
                return;
            if (nMode == kTimeListMode) {
                for (int cell = 0; cell < PlaybackState::kCells; ++cell) {
                    Json::Value data;
                    data["wnd"] = cell;
                    if (window.GetWndChannel(PlayWidget::PAGE_PLAYBACK, cell) >= 0)
                        data["pos"] = int(window.GetPlayPos(cell));
                    positions.push_back(data);
                }
            } else if (nMode == 0 || nMode == kPageListMode) {
                const int cell = window.GetCurWndIndex();
                Json::Value data;
                data["wnd"] = cell;
                // In list mode 0 or 1 only the current cell is reported, its position scaled to
                // thousandths (0.25 becomes 250); a cell without a channel reports 0.
                data["pos"] = window.GetWndChannel(PlayWidget::PAGE_PLAYBACK, cell) >= 0
                                  ? int(window.GetPlayPos(cell) * 1000)
                                  : 0;
                positions.push_back(data);
            }
        });
        for (const Json::Value& data : positions) {
            Json::Value message;
            message["MainEvent"] = 1;
            message["SubEvent"] = 3;
            message["Data"] = data;
            sendJson(message);
        }
        return;
    }
    if (event->timerId() == m_playback.nSecondTimer && m_playback.nSecondTimer != 0) {
        // The cell of the file list; it is cell 0 whenever the list was started on cell 0.
        const int nWndIndex = m_playback.playList.nWnd;
        int nBufValue = 0;
        int nYuvValue = 0;
        onPlayWidget([&](PlayWidget& window) {
            window.GetPlaybackBufState(nWndIndex, nBufValue, nYuvValue);
        });
        printPluginLog(QStringLiteral("lYuvVal=%1 lBufVal=%2").arg(nYuvValue).arg(nBufValue),
                       "CPluginManage::timerEvent");
        // Both the buffer count and the decoded-picture count must reach 0 before the playback
        // ends; until then the timer keeps firing each second.
        if (nYuvValue <= 0 && nBufValue <= 0) {
            // The timer is killed and zeroed before EndPlaybackBuf, so a later end report can
            // start a fresh one.
            killTimer(m_playback.nSecondTimer);
            m_playback.nSecondTimer = 0;
            EndPlaybackBuf(nWndIndex);
        }
        return;
    }
    QObject::timerEvent(event);
}
