// Playback sequencing: local files in the current cell, device files of a list one after the
// other, the end of a cell's playback and the position timer; and the wind-down of playback
// for the page switch and the log-out.
#include <QFile>
#include <QThread>

#include "PlaybackCallbacks.h"
#include "plugin/base/LightWeightLog.h"
#include "plugin/base/PluginResult.h"
#include "plugin/core/CPluginManage.h"
#include "plugin/media/CPlaybackWidget.h"
#include "plugin/media/PlayWidget.h"

namespace {

constexpr int kPageListMode = 1;
constexpr unsigned long kNextFileDelayMs = 200;

bool isCell(int nWndIndex)
{
    return nWndIndex >= 0 && nWndIndex < PlaybackState::kCells;
}

} // namespace

// f is captured by reference, so returnToMainThreadSync has to finish with it before it returns.
// The callers below rely on that when they read values their lambdas set.
void CPluginManage::onPlayWidget(const std::function<void(PlayWidget&)>& f)
{
    returnToMainThreadSync([&f] { f(*PlayWidget::getInstance()); });
}

// Starts the one-second coarse timer only when nPlaybackTimer is 0, which means none is running.
// Repeated starts therefore never stack timers.
void CPluginManage::startPlaybackTimer()
{
    if (m_playback.nPlaybackTimer == 0)
        m_playback.nPlaybackTimer = startTimer(1000, Qt::CoarseTimer);
}

// Keeps the timer while any cell still holds a positive handle, whether from device or local file
// playback. Only when every handle is 0 or negative is the timer killed and its id reset to 0, so
// startPlaybackTimer can start it again.
void CPluginManage::stopPlaybackTimerIfIdle()
{
    for (int handle : deviceRecord().lPlaybackHandle) {
        if (handle > 0)
            return;
    }
    if (m_playback.nPlaybackTimer != 0) {
        killTimer(m_playback.nPlaybackTimer);
        m_playback.nPlaybackTimer = 0;
    }
}

// Resets the cell's callback context in place and returns a reference into m_playback.cells. Its
// address is what the playback calls receive as user pointer. It also stamps the device record's
// current nSeqNo and clears kind and play state.
PlaybackCellContext& CPluginManage::prepareCellContext(int nWndIndex, int nChannel)
{
    PlaybackCellContext& context = m_playback.cells[nWndIndex];
    context.pManage = this;
    context.nWnd = nWndIndex;
    context.nChannel = nChannel;
    context.nKind = 0;
    context.nPlayState = 0;
    context.nSeqNo = deviceRecord().nSeqNo;
    return context;
}

// Asks the library to end playback only for a cell marked as device playback with a live handle. A
// local file's pseudo-handle is stopped through the widget alone. Both cases leave the handle 0
// and the device flag false.
void CPluginManage::stopCellPlayback(int nWndIndex)
{
    int& handle = deviceRecord().lPlaybackHandle[nWndIndex];
    if (m_playback.bDevicePlayback[nWndIndex] && handle > 0)
        CTQConnect::GetInstance()->EndPlayback(handle);
    onPlayWidget([&](PlayWidget& window) { window.PlaybackStop(nWndIndex); });
    handle = 0;
    m_playback.bDevicePlayback[nWndIndex] = false;
}

// answer always gets "Path". It gets "Wnd" once the path is non-empty, and that is -1 when the
// widget reports no valid cell. *pRet is only ever set to success here, so on any failure the
// caller's own value stands.
void CPluginManage::startLocalFilePlayback(Json::Value& answer, const QString& path, int* pRet)
{
    answer["Path"] = path.toStdString();
    if (path.isEmpty())
        return;
    int nWndIndex = -1;
    onPlayWidget([&](PlayWidget& window) { nWndIndex = window.GetCurWndIndex(); });
    if (isCell(nWndIndex)) {
        // A cell that is still playing is stopped first, so its device handle is released before
        // the cell is reused.
        if (deviceRecord().lPlaybackHandle[nWndIndex] > 0)
            stopCellPlayback(nWndIndex);
        // Set before the file starts: a short file may end at once.
        PlaybackCellContext& context = prepareCellContext(nWndIndex, nWndIndex);
        bool bPlaying = false;
        onPlayWidget([&](PlayWidget& window) {
            // Playing needs both the open and PlaybackPlay returning 0. If either fails, the cell
            // is stopped so no half-opened file stays in it.
            bPlaying = window.BeginLocalPlay(nWndIndex, path.toLocal8Bit(), FileEndCallback,
                                             static_cast<CallbackContext*>(&context)) &&
                       window.PlaybackPlay(0, 0, nWndIndex) == 0;
            if (bPlaying)
                window.SetPlaybackChannel(nWndIndex, nWndIndex);
            else
                window.PlaybackStop(nWndIndex);
        });
        // A local file has no library handle. The cell holds FILE_PORT_BASE + cell (cell 2 gives
        // FILE_PORT_BASE + 2), which counts as live for stopPlaybackTimerIfIdle, and -1 marks a
        // failed start. The device flag stays false, so stopCellPlayback never hands this value to
        // EndPlayback.
        int& handle = deviceRecord().lPlaybackHandle[nWndIndex];
        m_playback.bDevicePlayback[nWndIndex] = false;
        if (bPlaying) {
            handle = CPlaybackWidget::FILE_PORT_BASE + nWndIndex;
            *pRet = kRetSuccess;
        } else {
            handle = -1;
        }
    }
    answer["Wnd"] = nWndIndex;
    // The timer starts whenever *pRet is success, including a caller that passed success in.
    if (*pRet == kRetSuccess)
        startPlaybackTimer();
}

// Returns kRetUnsupported with no event for a place outside the list. Otherwise it always sends
// MainEvent 1 / SubEvent 1. Ret is kRetUnsupported for an entry whose cell is invalid, kRetFailed
// when the widget or the library refused, and success otherwise.
int CPluginManage::playFileOfList(int nPlace, int* pError)
{
    RecordFileList& list = m_playback.playList;
    if (nPlace < 0 || nPlace >= list.count())
        return kRetUnsupported;
    const RECORD_FILE_INFO entry = list.files[size_t(nPlace)];
    const int nChannel = entry.nChannel;
    const int nWndIndex = entry.nWnd;
    int nResult = kRetUnsupported;
    if (isCell(nWndIndex)) {
        DEV_SESSION_INFO& device = deviceRecord();
        if (device.lPlaybackHandle[nWndIndex] > 0)
            stopCellPlayback(nWndIndex);
        // The widget is set up first with the entry's stream, channel and time span. If
        // PlaybackPlay fails, nothing is asked of the device and the handle stays -1.
        onPlayWidget([&](PlayWidget& window) {
            if (window.PlaybackPlay(entry.nStreamType, 0, nWndIndex) != 0)
                return;
            window.SetPlaybackChannel(nChannel, nWndIndex);
            window.SetPlaybackTime(nWndIndex, QString::fromLatin1(entry.szBeginTime),
                                   QString::fromLatin1(entry.szEndTime));
            nResult = kRetSuccess;
        });
        int handle = -1;
        if (nResult == kRetSuccess) {
            // The context is prepared only after the widget accepted the entry, and before
            // BeginPlayback, which receives it for the data and position callbacks.
            PlaybackCellContext& context = prepareCellContext(nWndIndex, nChannel);
            handle = CTQConnect::GetInstance()->BeginPlayback(
                device.lLoginID, nChannel, CTQConnect::PLAYBACK_BY_FILE, entry,
                PlaybackDataCallback, PlayPosCallback, static_cast<CallbackContext*>(&context),
                pError);
        }
        // After this step the handle is either positive or -1. A widget failure leaves -1, and a
        // library result of 0 becomes -1; both are reported as kRetFailed, and the cell is stopped
        // again.
        if (handle == 0)
            handle = -1;
        device.lPlaybackHandle[nWndIndex] = handle;
        m_playback.bDevicePlayback[nWndIndex] = handle > 0;
        if (handle < 0) {
            nResult = kRetFailed;
            onPlayWidget([&](PlayWidget& window) { window.PlaybackStop(nWndIndex); });
        } else if (nResult == kRetSuccess) {
            startPlaybackTimer();
        }
    }
    Json::Value event;
    event["MainEvent"] = 1;
    event["SubEvent"] = 1;
    event["Ret"] = nResult;
    event["Data"]["Chn"] = nChannel;
    event["Data"]["Stream"] = entry.nStreamType;
    event["Data"]["PlayIndex"] = nPlace;
    event["Data"]["Wnd"] = nWndIndex;
    // *pError is read on every path that reaches here, so callers pass an initialised value;
    // EndPlaybackBuf passes 0.
    event["Error"] = *pError;
    sendJson(event);
    return nResult;
}

// Ignores invalid cells and cells without a positive handle, so a second call for the same cell
// does nothing. After the stop event it may chain the next list file, on the calling thread.
void CPluginManage::EndPlaybackBuf(int nWndIndex)
{
    if (!isCell(nWndIndex) || deviceRecord().lPlaybackHandle[nWndIndex] < 1)
        return;
    printPluginLog(QStringLiteral("end lPlay[%1]").arg(deviceRecord().lPlaybackHandle[nWndIndex]),
                   "CPluginManage::EndPlaybackBuf");
    stopCellPlayback(nWndIndex);
    stopPlaybackTimerIfIdle();
    Json::Value event;
    event["MainEvent"] = 1;
    event["SubEvent"] = 2;
    // The channel is read with load(), since the context that holds it is the one handed to the
    // playback callbacks.
    event["Data"]["Chn"] = m_playback.cells[nWndIndex].nChannel.load();
    event["Data"]["Wnd"] = nWndIndex;
    sendJson(event);
    // Only page list mode continues; in any other mode the list is left untouched.
    if (m_playback.nPlayListMode != kPageListMode)
        return;
    // The next file of the list, after the device has let go of the last one.
    QThread::msleep(kNextFileDelayMs);
    RecordFileList& list = m_playback.playList;
    // nCurrent is advanced before use, so the entry after the finished one plays. With 3 entries
    // and nCurrent 2, nPlace becomes 3, which is not below 3, and the list is released.
    const int nPlace = ++list.nCurrent;
    if (nPlace < list.count()) {
        int nError = 0;
        // A failure here is reported only by the event playFileOfList sends; the list does not
        // skip on to the following file.
        playFileOfList(nPlace, &nError);
    } else {
        list.release();
    }
}

// Kills the playback timer and the second timer and zeroes both ids, so a later startPlaybackTimer
// starts afresh.
void CPluginManage::stopPlaybackTimers()
{
    for (int* timer : {&m_playback.nPlaybackTimer, &m_playback.nSecondTimer}) {
        if (*timer != 0) {
            killTimer(*timer);
            *timer = 0;
        }
    }
}

// Stops each cell with a positive handle. The timers are left to stopPlaybackTimers.
void CPluginManage::stopAllPlayback()
{
    for (int cell = 0; cell < PlaybackState::kCells; ++cell) {
        if (deviceRecord().lPlaybackHandle[cell] > 0)
            stopCellPlayback(cell);
    }
}

// Winds down in this order: cells, timers, downloads, then the play list. The back image is
// cleared only when nRecordDownload is 0.
void CPluginManage::leavePlaybackPage()
{
    stopAllPlayback();
    stopPlaybackTimers();
    stopDownloads();
    m_playback.playList.release();
    if (m_playback.download.nRecordDownload == 0)
        onPlayWidget([](PlayWidget& window) { window.SetPlaybackBackImage(QString()); });
}

// Deletes the current download file from disk if it exists, then clears its name and both file
// lists. The empty check keeps QFile from being asked about an empty path.
void CPluginManage::releasePlaybackData()
{
    QString& picture = m_playback.strCurDownloadFile;
    if (!picture.isEmpty() && QFile::exists(picture))
        QFile::remove(picture);
    picture.clear();
    m_playback.downloadList.release();
    m_playback.playList.release();
}
