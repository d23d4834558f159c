// Playback and download requests ("MainType" 5): local files, device playback by file list
// or by time, its stop, the playback kind, downloads and their stop. Play controls and the
// requests on one cell are in PlaybackControlRequests.cpp.
#include <cstdio>

#include <QDir>
#include <QFileInfo>

#include "PlaybackCallbacks.h"
#include "plugin/base/LightWeightLog.h"
#include "plugin/base/PluginJson.h"
#include "plugin/base/PluginResult.h"
#include "plugin/core/CPluginManage.h"
#include "plugin/core/ChooserProcess.h"
#include "plugin/core/DownloadNames.h"
#include "plugin/media/CPlaybackWidget.h"
#include "plugin/media/LocalInfo.h"
#include "plugin/media/PlayWidget.h"

namespace {

// Ret codes for a path that is not a file and for an extension other than h264, h265 or h265x.
constexpr int kRetFileMissing = 401008;
constexpr int kRetWrongExtension = 401011;
// Ret of a download request when startNextDownload returns -1.
constexpr int kRetDownloadFolder = 1009;
// Values of the start request's Mode: 1 plays a list of files on one cell, and 2 plays by time
// with a cell given in each entry. onPlaybackStop compares the stored play-list mode with
// kByFileMode.
constexpr int kByFileMode = 1;
constexpr int kByTimeMode = 2;
// The list mode of a picture download; a record download uses 1.
constexpr int kPictureDownload = 2;

bool isCell(int nWndIndex)
{
    return nWndIndex >= 0 && nWndIndex < PlaybackState::kCells;
}

bool hasValue(const Json::Value& object, const char* key)
{
    // A key that is present but null counts as absent.
    return object.isMember(key) && !object[key].isNull();
}

template <size_t N> bool copyText(char (&field)[N], const QString& text)
{
    // The field's size N comes from the array type, and the text is converted to Latin-1 before
    // copyRecordText checks that it fits.
    return copyRecordText(field, text.toLatin1());
}

// "FileLength" as the page writes it, "0x0001F400"; 0 when it does not read so.
unsigned int fileLength(const QString& text)
{
    unsigned int length = 0;
    // sscanf reads "0x0001F400" as 128000; text without the 0x prefix matches nothing and gives 0.
    return std::sscanf(text.toLatin1().constData(), "0x%X", &length) == 1 ? length : 0;
}

// The request's list of files; an empty list is a list, one left out is not.
const Json::Value& fileInfo(const Json::Value& request)
{
    requireKeys(request, {"FileInfo"});
    const Json::Value& items = request["FileInfo"];
    // A FileInfo that is not an array is reported the same way as a missing key, with
    // JsonKeyError.
    if (!items.isArray())
        throw JsonKeyError("FileInfo");
    return items;
}

// The "FileInfo" entries of a playback by file or a download: the channel and stream are the
// request's own. False when a text does not fit its field.
bool readFileEntries(const Json::Value& request, int nChannel, int nStream, int nWndIndex,
                     std::vector<RECORD_FILE_INFO>& files)
{
    const Json::Value& items = fileInfo(request);
    for (const Json::Value& item : items) {
        // FileLength is not among the required keys; it is parsed by fileLength below.
        requireKeys(item, {"FileName", "BeginTime", "EndTime"});
        RECORD_FILE_INFO entry{};
        entry.nChannel = nChannel;
        entry.nStreamType = nStream;
        entry.nWnd = nWndIndex;
        entry.nFileLength = fileLength(jsonString(item, "FileLength"));
        // One text that is too long fails the whole list; entries read before it stay in files,
        // but the caller treats the list as unread.
        if (!copyText(entry.szFileName, jsonString(item, "FileName")) ||
            !copyText(entry.szBeginTime, jsonString(item, "BeginTime")) ||
            !copyText(entry.szEndTime, jsonString(item, "EndTime")))
            return false;
        files.push_back(entry);
    }
    return true;
}

// The entries of a playback by time: each names its own channel, file type and cell.
bool readTimeEntries(const Json::Value& request, int nStream, std::vector<RECORD_FILE_INFO>& files)
{
    const Json::Value& items = fileInfo(request);
    for (const Json::Value& item : items) {
        requireKeys(item, {"Channel", "BeginTime", "EndTime", "Wnd"});
        RECORD_FILE_INFO entry{};
        entry.nChannel = jsonInt(item, "Channel");
        entry.nStreamType = nStream;
        // FileType is read without being required.
        entry.nFileType = jsonInt(item, "FileType");
        entry.nWnd = jsonInt(item, "Wnd");
        if (!copyText(entry.szBeginTime, jsonString(item, "BeginTime")) ||
            !copyText(entry.szEndTime, jsonString(item, "EndTime")))
            return false;
        files.push_back(entry);
    }
    return true;
}

} // namespace

// Sends to the handler for each SubType; 37, 38 and any other unlisted value get the default
// answer.
void CPluginManage::onMainMsgPlayback(const Json::Value& request)
{
    requireKeys(request, {"SubType"});
    const int nSubType = jsonInt(request, "SubType");
    switch (nSubType) {
    case 33:
        onPlaybackLocalFile(request);
        break;
    case 34:
        onPlaybackStart(request);
        break;
    case 35:
        onPlaybackStop(request);
        break;
    case 36:
        onPlaybackKind(request);
        break;
    case 39:
        onPlaybackDownload(request);
        break;
    case 40:
        onPlaybackControl(request);
        break;
    case 41:
    case 42:
    case 43:
    case 44:
    case 45:
        onPlaybackCellRequest(request, nSubType);
        break;
    case 46:
        onPlaybackStopDownload(request);
        break;
    default:
        sendDefaultAnswer(request);
        break;
    }
}

void CPluginManage::onPlaybackLocalFile(const Json::Value& request)
{
    Json::Value answer = answerFor(request);
    // With no path, or a null one, the user is asked to choose a file, and the chooser's callback
    // sends the answer.
    if (!hasValue(request, "LocalBackPlayPath")) {
        chooseLocalFile(answer);
        return;
    }
    const QString path = jsonString(request, "LocalBackPlayPath");
    // The extension is the text after the last dot, lowercased: "clip.H264" gives "h264", and a
    // path with no dot yields the whole path, which then fails the check.
    const QString extension = path.mid(path.lastIndexOf(QLatin1Char('.')) + 1).toLower();
    int nRet = 0;
    if (!QFileInfo(path).isFile()) {
        answer["Path"] = path.toStdString();
        nRet = kRetFileMissing;
    } else if (extension != QLatin1String("h265x") && extension != QLatin1String("h264") &&
               extension != QLatin1String("h265")) {
        answer["Path"] = path.toStdString();
        nRet = kRetWrongExtension;
    } else {
        startLocalFilePlayback(answer, path, &nRet);
    }
    // A Ret left at 0 is answered as kRetFailed.
    answer["Ret"] = nRet != 0 ? nRet : kRetFailed;
    sendJson(answer);
}

void CPluginManage::chooseLocalFile(const Json::Value& answer)
{
    // The answer waits for the user's choice; requests go on meanwhile.
    startChooser(answer, "Ret", ChooserProcess::kRecordFile, 1,
                 [this, answer](bool bChosen, const QByteArray& output) {
                     // The answer is captured by value, because the callback runs after
                     // chooseLocalFile has returned.
                     Json::Value reply = answer;
                     int nRet = 0;
                     if (bChosen)
                         startLocalFilePlayback(reply, QString::fromUtf8(output), &nRet);
                     reply["Ret"] = nRet != 0 ? nRet : kRetFailed;
                     sendJson(reply);
                 });
}

void CPluginManage::onPlaybackStart(const Json::Value& request)
{
    Json::Value answer = answerFor(request);
    requireKeys(request, {"Mode"});
    const int nMode = jsonInt(request, "Mode");
    // By file the request names the channel and cell; by time each entry does.
    if (nMode == kByFileMode)
        requireKeys(request, {"SelectWnd", "Stream", "Channel"});
    else if (nMode == kByTimeMode)
        requireKeys(request, {"Stream"});
    // Both keys are read in either mode; by time, SelectWnd only chooses the cell selected
    // afterwards and Channel is unused.
    const int nSelectWnd = jsonInt(request, "SelectWnd");
    const int nStream = jsonInt(request, "Stream");
    const int nChannel = jsonInt(request, "Channel");
    std::vector<RECORD_FILE_INFO> files;
    bool bRead = true;
    if (nMode == kByTimeMode)
        bRead = readTimeEntries(request, nStream, files);
    else if (nMode == kByFileMode)
        bRead = readFileEntries(request, nChannel, nStream, nSelectWnd, files);
    answer["Error"] = 0;
    // An unknown mode is answered kRetUnsupported without touching the current list or any cell.
    if (nMode != kByFileMode && nMode != kByTimeMode) {
        answer["Ret"] = kRetUnsupported;
    } else if (!bRead) {
        // A text too long for the device's request: nothing is started.
        answer["Ret"] = kRetFailed;
    } else if (nMode == kByFileMode) {
        RecordFileList& list = m_playback.playList;
        // The by-file list replaces the previous one: the old list is released, the new files are
        // stored and the first one (index 0) is played, with Error carrying the error code it
        // reports.
        list.release();
        list.nMode = nMode;
        list.nWnd = nSelectWnd;
        list.files = files;
        int nError = 0;
        answer["Ret"] = playFileOfList(0, &nError);
        answer["Error"] = nError;
    } else if (files.empty()) {
        m_playback.playList.release();
        answer["Ret"] = kRetFailed;
    } else {
        m_playback.playList.release();
        startPlaybackByTime(answer, nStream, files, nSelectWnd);
    }
    sendJson(answer);
}

// For each entry, the cell's old playback is stopped, the widget starts on it, and the device
// playback begins with the cell's context as the callbacks' user value. ChnStatus gets one entry
// per file, in order.
void CPluginManage::startPlaybackByTime(Json::Value& answer, int nStream,
                                        const std::vector<RECORD_FILE_INFO>& files, int nSelectWnd)
{
    DEV_SESSION_INFO& device = deviceRecord();
    Json::Value states(Json::arrayValue);
    int nRet = kRetFailed;
    for (size_t place = 0; place < files.size(); ++place) {
        const RECORD_FILE_INFO& entry = files[place];
        const int nWndIndex = entry.nWnd;
        int nError = 0;
        // nRet is reset for each entry, so the answer's final Ret reflects only the last entry.
        nRet = kRetFailed;
        if (isCell(nWndIndex)) {
            if (device.lPlaybackHandle[nWndIndex] > 0)
                stopCellPlayback(nWndIndex);
            onPlayWidget([&](PlayWidget& window) {
                if (window.PlaybackPlay(nStream, 0, nWndIndex) != 0)
                    return;
                nRet = kRetSuccess;
                window.SetPlaybackChannel(entry.nChannel, nWndIndex);
                window.SetPlaybackTime(nWndIndex, QString::fromLatin1(entry.szBeginTime),
                                       QString::fromLatin1(entry.szEndTime));
            });
        }
        if (nRet == kRetSuccess) {
            // The context is a member of the dispatcher's playback state, not a local, so its
            // address can serve as the library's user value after this call returns.
            PlaybackCellContext& context = prepareCellContext(nWndIndex, entry.nChannel);
            int handle = CTQConnect::GetInstance()->BeginPlayback(
                device.lLoginID, entry.nChannel, CTQConnect::PLAYBACK_BY_TIME, entry,
                PlaybackDataCallback, PlayPosCallback, static_cast<CallbackContext*>(&context),
                &nError);
            // A handle of 0 is stored as -1, so the failure branch below, which tests for less
            // than 0, also stops the widget in that case.
            if (handle == 0)
                handle = -1;
            device.lPlaybackHandle[nWndIndex] = handle;
            m_playback.bDevicePlayback[nWndIndex] = handle > 0;
            if (handle < 0) {
                onPlayWidget([&](PlayWidget& window) { window.PlaybackStop(nWndIndex); });
                nRet = kRetFailed;
            } else {
                startPlaybackTimer();
            }
        }
        Json::Value state;
        state["Error"] = nError;
        state["Ret"] = nRet;
        // Chn holds the entry's place in the list, not its channel number.
        state["Chn"] = int(place);
        state["Stream"] = nStream;
        state["Wnd"] = nWndIndex;
        states.append(state);
    }
    answer["ChnStatus"] = states;
    answer["Ret"] = nRet;
    // SetSelectWnd is called for values from 0 through kCells inclusive; any other value, such as
    // -1, sends the current cell's status event instead.
    if (nSelectWnd >= 0 && nSelectWnd <= PlaybackState::kCells) {
        onPlayWidget([&](PlayWidget& window) { window.SetSelectWnd(nSelectWnd); });
    } else {
        int nCurrent = -1;
        onPlayWidget(
            [&](PlayWidget& window) { nCurrent = window.GetPlaybackPage()->GetCurWndIndex(); });
        sendPlaybackWndStatusEvent(nCurrent);
    }
}

void CPluginManage::onPlaybackStop(const Json::Value& request)
{
    requireKeys(request, {"Channel"});
    Json::Value answer = answerFor(request);
    const int nChannel = jsonInt(request, "Channel");
    DEV_SESSION_INFO& device = deviceRecord();
    // The background image is cleared only when download.nRecordDownload is 0.
    if (m_playback.download.nRecordDownload == 0)
        onPlayWidget([](PlayWidget& window) { window.SetPlaybackBackImage(QString()); });

    // Skips a cell with no channel or no handle; otherwise it stops the cell and resets its
    // context to channel -1 and play state 1.
    const auto stopCell = [&](int nWndIndex) {
        PlaybackCellContext& context = m_playback.cells[nWndIndex];
        if (context.nChannel < 0 || device.lPlaybackHandle[nWndIndex] <= 0)
            return;
        stopCellPlayback(nWndIndex);
        context.nChannel = -1;
        context.nPlayState = 1;
    };
    int nFoundWnd = -1;
    // Channel -1 stops every cell and then the playback timers; a single channel stops only its
    // own cell.
    if (nChannel == -1) {
        for (int cell = 0; cell < PlaybackState::kCells; ++cell)
            stopCell(cell);
        stopPlaybackTimers();
    } else {
        onPlayWidget([&](PlayWidget& window) {
            nFoundWnd = window.GetWndIndexByChannel(PlayWidget::PAGE_PLAYBACK, nChannel);
        });
        if (isCell(nFoundWnd))
            stopCell(nFoundWnd);
        stopPlaybackTimerIfIdle();
    }
    // In by-file mode the list is released, and the second timer, which polls the list's cell, is
    // killed along with it.
    if (m_playback.nPlayListMode == kByFileMode) {
        m_playback.playList.release();
        if (m_playback.nSecondTimer != 0) {
            killTimer(m_playback.nSecondTimer);
            m_playback.nSecondTimer = 0;
        }
    }
    answer["Chn"] = nChannel;
    // Wnd stays -1 when all cells are stopped or when no cell shows the channel.
    answer["Wnd"] = nFoundWnd;
    answer["Ret"] = kRetSuccess;
    sendJson(answer);
}

void CPluginManage::onPlaybackKind(const Json::Value& request)
{
    requireKeys(request, {"Mode"});
    Json::Value answer = answerFor(request);
    const int nMode = jsonInt(request, "Mode");
    m_playback.nPlayListMode = nMode;
    // Four cells are used for modes 0 and 2 on a device with at least two channels, and split 0
    // otherwise; for example, mode 2 on a one-channel device gets split 0. The mode is stored
    // whatever its value.
    const bool bFourCells = (nMode == 0 || nMode == kByTimeMode) && deviceRecord().nChannelNum >= 2;
    onPlayWidget([&](PlayWidget& window) {
        window.ChangePlaybackSplit(bFourCells ? 1 : 0);
        window.SetPlaybackType(nMode);
    });
    answer["Ret"] = kRetSuccess;
    sendJson(answer);
}

void CPluginManage::onPlaybackDownload(const Json::Value& request)
{
    requireKeys(request, {"Stream", "Channel", "FileType"});
    Json::Value answer = answerFor(request);
    std::vector<RECORD_FILE_INFO> files;
    const bool bRead =
        readFileEntries(request, jsonInt(request, "Channel"), jsonInt(request, "Stream"), 0, files);
    const int nFileType = jsonInt(request, "FileType");
    const bool bPictures = jsonString(request, "Event") == QLatin1String("PicturePlay");
    // The times become part of the file names: only times that keep them in the folder.
    bool bNameSafe = bRead;
    for (const RECORD_FILE_INFO& entry : files)
        bNameSafe = bNameSafe && DownloadNames::isNameSafeTime(entry.szBeginTime) &&
                    DownloadNames::isNameSafeTime(entry.szEndTime);
    // Any failure here is answered before the previous download list is touched.
    if (!bNameSafe) {
        answer["Ret"] = kRetFailed;
        answer["DownPath"] = "";
        sendJson(answer);
        return;
    }

    RecordFileList& list = m_playback.downloadList;
    list.release();
    // A new list converts its own files only and reports its own failures.
    m_playback.downloadMap.clear();
    m_playback.bDownloadFailed = false;
    list.files = files;
    list.nFileType = nFileType;
    list.nMode = bPictures ? kPictureDownload : 1;
    // An empty list is released again after its settings were stored, and is answered with
    // kRetUnsupported.
    if (files.empty()) {
        list.release();
        answer["Ret"] = kRetUnsupported;
        answer["DownPath"] = "";
        sendJson(answer);
        return;
    }
    const QString folder = LocalSettings::readFolder(LocalSettings::kDownPathKey);
    // The folder is created before the first download starts; mkpath's result is not checked here.
    QDir().mkpath(folder);
    const int nStarted = startNextDownload();
    // startNextDownload's result maps to Ret: above 0 is success, -1 is the folder error 1009, and
    // anything else is failure.
    answer["Ret"] = nStarted > 0 ? kRetSuccess : nStarted == -1 ? kRetDownloadFolder : kRetFailed;
    answer["DownPath"] = folder.toStdString();
    sendJson(answer);
}

void CPluginManage::onPlaybackStopDownload(const Json::Value& request)
{
    Json::Value answer = answerFor(request);
    // Running downloads are stopped before their list is released.
    stopDownloads();
    m_playback.downloadList.release();
    answer["Ret"] = kRetSuccess;
    sendJson(answer);
}
