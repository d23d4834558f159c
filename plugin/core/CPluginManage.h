#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include <QObject>
#include <QString>

#include <json/value.h>

#include "ChooserProcess.h"
#include "LinkServedWait.h"
#include "PlaybackState.h"
#include "plugin/base/CrossThreadTypes.h"
#include "plugin/base/DevSessionInfo.h"

#include "platform/native/system/SystemFigures.h"
#include "platform/native/window/NativeWindows.h"
#include "platform/ostrel/Ostrel.h"
#include "platform/ostrel/OstrelLoader.h"

class CGetSystemStatus;
class FolderOpener;
class LinkReader;
class PlayWidget;
class CTalk;
class QThread;
struct LiveStreamStart;

// Lorimex's command dispatcher. Lives on a worker thread of its own: every request of the page
// arrives there, goes to the handler of its "MainType" and is answered through
// sendWebSocketMsg. Widget work goes to the GUI thread through returnToMainThreadSync.
//
// Each request family has its own file (LoginRequests.cpp, LiveViewRequests.cpp, ...) holding
// its handlers; MainTypeTable.cpp says which "MainType" goes to which handler.
class CPluginManage : public QObject
{
    Q_OBJECT

public:
    static constexpr int kMaxRequestBytes = 65535;

    // Creates the system-status sampler over `figures` and starts the worker thread.
    CPluginManage(const QString& wndHandle, int sessionID, QObject* parent = nullptr,
                  std::unique_ptr<SystemFigures> figures = createSystemFigures());

    // The process-wide dispatcher, for callbacks of the device and decoding libraries.
    static CPluginManage* instance();

    // Sends one answer or event to the page; the only way out besides the session key answer.
    // Callable from any thread.
    void sendWebSocketMsg(const QString& msg, bool log = true);
    void sendJson(const Json::Value& message, bool log = true);

    // Runs f on the GUI thread and waits until it has returned; f hands its results back
    // through references. Called on the GUI thread, f runs at once.
    void returnToMainThreadSync(const std::function<void(void)>& f);
    // Runs f on the GUI thread later, without waiting.
    void returnToMainThreadAsync(const std::function<void(void)>& f);
    // Runs f on the worker thread later; for library callbacks that change the dispatcher.
    void returnToThisThread(const std::function<void(void)>& f);

    // The logged-in device; read and written on the worker thread only.
    DEV_SESSION_INFO& deviceRecord() { return m_devInfo; }
    int sessionId() const { return m_nSessionID; }
    QString wndHandle() const { return m_strWndHandle; }
    CGetSystemStatus* systemStatus() const { return m_pSystemStatus; }

    // Talk and custom voice (TalkRequests.cpp): ends the running talk session, if any.
    void endTalkSession();
    // Sends the recorded custom alarm voice to the device: 0 started, -2 the voice file cannot
    // be opened, -3 it is empty, -4 the device connection refused the transfer. The result
    // reaches the page as event 6/2.
    int sendCustomVoiceFile(int channel, int purpose);

    // Ends the worker thread, waiting up to `timeoutMs`; for the program's end.
    bool stopWorkerThread(int timeoutMs);

    // The link to Sentamo has closed: requests still waiting on the worker thread are dropped
    // unanswered and the running one ends its waits early (a wait for the device by logging
    // out at once), so that onDisconnect logs out at once. Called on the link's thread.
    void onPageGone();
    // The link's reader on the worker thread: while a request waits for the device or the
    // window, the link goes on being read and the requests that need neither are answered.
    void setLinkReader(LinkReader* reader) { m_wait.setReader(reader); }
    bool pageHasGone() const { return m_bPageGone; }

    // The answer frame every handler starts from: "Msg", "SubMsg" and "MsgID" of the request.
    static Json::Value answerFor(const Json::Value& request);

    // ---- Playback and downloads: for the page switch and the log-out (worker thread) ----
    // Ends every cell's playback (the device's too), stops both playback timers and the
    // downloads, forgets the file list and clears a picture download's background picture.
    void leavePlaybackPage();
    void stopPlaybackTimers();
    // Ends every cell's playback, the device's too; handles back to 0.
    void stopAllPlayback();
    // Abandons the conversion chain and stops a running download.
    void stopDownloads();
    // Removes the picture being downloaded or shown and frees both file lists.
    void releasePlaybackData();
    // The window-status event of the playback page for the cell.
    void sendPlaybackWndStatusEvent(int nWndIndex);
    // What the dispatcher keeps of playback and downloads; read on the worker thread.
    const PlaybackState& playbackState() const { return m_playback; }
    // Posted by the library callbacks (PlaybackCallbacks.h).
    void onPlaybackEnd(int nPort, int nChannel, int nWndIndex);
    void onDownloadPos(int nHandle, int nTotal, int nCurrent, int nKind, int nWndIndex);
    // The next step of the conversion chain; `bConverted` tells whether the file before it
    // became an AVI file.
    void onConvertNextFile(bool bConverted);

protected:
    // The playback timers (PlaybackCallbacks.cpp).
    void timerEvent(QTimerEvent* event) override;

signals:
    void returnToMainThreadSyncSig(std::function<void(void)> f);
    void returnToMainThreadAsyncSig(std::function<void(void)> f);
    void returnToThisThreadSig(std::function<void(void)> f);
    void sendWebSocketMsgSig(QString msg);

public slots:
    void onSendSystemStatus(int nAppCpuStatus, int nSystemCpuStatus, int nAppMemory);
    void onRecvWebsocketMsg(const QString& msg);
    void onDisconnect();
    // Live view and pages: the window's signals, connected at log-in.
    void onChangePTZELectPage();
    void sendWndStatusEvent(int nPageId, int nWndIndex);

public:
    // Log-in and log-out with the device record; shared with other requests. loginDev gives 100
    // or the page's code of the failure.
    int loginDev();
    // Stops every live stream of the device and logs out.
    void logoutDev();
    // The foreground window when its caption holds `title`, else 0. GUI thread.
    static WindowHandle GetBrowserWndID(const QString& title);

    // Device-library callbacks; they run on the library's threads.
    static void DisconnectFunction(int loginId, const char* address, int port, void* user);
    static int AlarmMessageCallback(int loginId, const char* record, int length, void* user,
                                    int messageKind, int sequence);
    // Live blocks: the user value is the device channel.
    static int RealDataCallbackV2(int handle, const OSTREL_FRAME_INFO* frame, void* user);
    static int CaptureDataCallback(int handle, int dataKind, const unsigned char* data, int length,
                                   void* user);

private:
    using RequestHandler = void (CPluginManage::*)(const Json::Value& request);
    // "MainType" -> handler; types not listed get the default answer.
    static const std::map<int, RequestHandler>& mainTypeTable();
    static bool isAnsweredDuringWaits(const Json::Value& request);

    // The device library's calls of the worker thread run on another thread while the worker
    // thread waits through m_wait; inside such a wait they run at once.
    class DeviceCalls : public OstrelCallRunner
    {
    public:
        explicit DeviceCalls(CPluginManage& manage) : m_manage(manage) {}
        void run(const std::function<void()>& call) override;

    private:
        CPluginManage& m_manage;
    };
    // A message read while a request waits: answered at once (true) when it needs neither the
    // device nor what the waiting request may be changing.
    bool answerDuringWait(const QByteArray& text);
    // A message read while a request waits and too many others already wait their turn: the
    // page hears at once that there is no room for it.
    void refuseDuringWait(const QByteArray& text);
    // The page left while a request waits: logs out of the device now, which ends the device
    // library's waits.
    void leaveDeviceAtOnce();
    // How the worker thread waits for calls made elsewhere (runConcurrently).
    void waitForCalls(WaitLatch& done) { m_wait.wait(done); }

    void dispatchRequest(const Json::Value& request);
    // Runs what requests answered during the last one's waits left for after it.
    void runAfterRequest();
    // "Ret" 1020: a request this plug-in does not serve (yet).
    void sendDefaultAnswer(const Json::Value& request);
    // "Ret" 1016 for a request that could not be read (a key missing or of the wrong type, a
    // number outside 32 bits, a text that is no request) or is too long to handle, in the shape
    // of its family's answers.
    void sendFailureAnswer(const Json::Value& request);

    // Log-in, log-out and re-log-in (LoginRequests.cpp).
    void onMainMsgLogin(const Json::Value& request);
    void onMainMsgLogout(const Json::Value& request);
    void onMainMsgRelogin(const Json::Value& request);
    // Live view (LiveViewRequests.cpp).
    void onMainMsgPreview(const Json::Value& request);
    void onMainMsgCapture(const Json::Value& request);
    void onMainMsgElectPTZ(const Json::Value& request);
    void onMainMsgScaleSwitch(const Json::Value& request);
    void onMainMsgAnalyzeRule(const Json::Value& request);
    // Pages, split and window (PageRequests.cpp).
    void onMainMsgPageIndex(const Json::Value& request);
    void onMainMsgChangeSplit(const Json::Value& request);
    void onMainMsgSelectWnd(const Json::Value& request);
    void onMainMsgWindowPos(const Json::Value& request);
    // Playback and download (PlaybackRequests.cpp).
    void onMainMsgPlayback(const Json::Value& request);
    // Colour setting (ColourRequests.cpp).
    void onMainMsgColorSet(const Json::Value& request);
    // Client configuration and alarm types (ClientConfigRequests.cpp).
    // Starts the chooser for a request; while another one is open the request is answered at
    // once with `answer` and 1016 under `retKey` ("Ret" or "nRet").
    void startChooser(Json::Value answer, const char* retKey, int kind, int flag,
                      ChooserProcess::Finished finished);
    void onMainMsgAlarmType(const Json::Value& request);
    void onMainMsgGetAlarmType(const Json::Value& request);
    void onMainMsgClientConfig(const Json::Value& request);
    // Talk and custom voice (TalkRequests.cpp).
    void onMainMsgTalk(const Json::Value& request);
    void onMainMsgVoiceCustom(const Json::Value& request);
    void onMainMsgAlarmVoiceFile(const Json::Value& request);
    // Versions and upgrades (UpgradeRequests.cpp).
    void onMainMsgDevUpgrade(const Json::Value& request);
    void onMainMsgCheckToolVersion(const Json::Value& request);
    void onMainMsgLocalUpgrade(const Json::Value& request);
    void onMainMsgCheckWebVersion(const Json::Value& request);
    // Session key (SystemStatusRequests.cpp).
    void onMainMsgConsultAesKey(const Json::Value& request);
    // Extra test and production operations (ExtraOperations.cpp).
    void onMainMsgExtraOperation(const Json::Value& request);

    // ---- Playback and downloads ----
    // Requests (PlaybackRequests.cpp, PlaybackControlRequests.cpp).
    void onPlaybackLocalFile(const Json::Value& request);
    void chooseLocalFile(const Json::Value& answer);
    void onPlaybackStart(const Json::Value& request);
    void startPlaybackByTime(Json::Value& answer, int nStream,
                             const std::vector<RECORD_FILE_INFO>& files, int nSelectWnd);
    void onPlaybackStop(const Json::Value& request);
    void onPlaybackKind(const Json::Value& request);
    void onPlaybackDownload(const Json::Value& request);
    void onPlaybackControl(const Json::Value& request);
    // One play command on a playing cell; true when the cell took it.
    bool applyPlayCommand(int nWndIndex, int nCmd, int nParam);
    void onPlaybackCellRequest(const Json::Value& request, int nSubType);
    void onPlaybackStopDownload(const Json::Value& request);
    // Sequencing (PlaybackSequencing.cpp, DownloadSequencing.cpp).
    void startLocalFilePlayback(Json::Value& answer, const QString& path, int* pRet);
    int playFileOfList(int nPlace, int* pError);
    void EndPlaybackBuf(int nWndIndex);
    void stopPlaybackTimerIfIdle();
    void startPlaybackTimer();
    // The cell's callback context for a playback of the channel that is about to start.
    PlaybackCellContext& prepareCellContext(int nWndIndex, int nChannel);
    // Ends the cell's playback (the device's too) and stops the cell; handle 0.
    void stopCellPlayback(int nWndIndex);
    int startNextDownload();
    // Converts the first list of the chain that is not cancelled, if any.
    void startConvertBatch();
    // Moves on after a finished download, past files that cannot be started.
    void downloadNextFile();
    // Runs f with the plug-in window on the GUI thread and waits.
    void onPlayWidget(const std::function<void(PlayWidget&)>& f);
    PlaybackState m_playback;

    // --- Log-in, device events, live view and pages --------------------------------------
    // (LoginRequests.cpp, DeviceCallbacks.cpp, LiveViewRequests.cpp, LiveCellRequests.cpp,
    // LiveViewEvents.cpp, PageRequests.cpp)

    static constexpr int kMaxChannels = 64;

    // What the page learns about a channel's picture size for electronic pan/tilt/zoom.
    struct ElectPtzInfo {
        int nWidth;
        int nHeight;
        int nShowElect; // 1 when the picture is large enough
    };

    // The device's channels that the tables may be indexed with: 0 to the channel count
    // (at most 64) less one.
    int deviceChannelCount() const;
    bool isDeviceChannel(int nChannel) const;
    static bool isTableChannel(int nChannel) { return nChannel >= 0 && nChannel < kMaxChannels; }
    // A live stream's callback user value: its device channel.
    static void* channelUser(int nChannel) { return reinterpret_cast<void*>(intptr_t(nChannel)); }

    // Log-in (LoginRequests.cpp).
    void showLiveWindow(WindowHandle browser, WindowHandle client, const QString& title,
                        int browseType, int defaultWndNum);
    void clearDeviceRecord();

    // Live channels (LiveViewRequests.cpp): the decode channel first, then the device stream;
    // 100, 121 or 122 with the library's error in nError.
    int openLiveChannel(int nChannel, int nStream, int nCell, int& nError);
    // The device stream of a channel after its GUI step gave nPreview; 100, 121 or 122.
    int connectLiveStream(int nChannel, int nStream, int nPreview, int& nError);
    // The library calls that start a channel's stream; they touch no state of the dispatcher,
    // so several may run at once on other threads.
    static LiveStreamStart startLiveStream(int nLogin, int nChannel, int nStream);
    // Keeps the stream handle that the library gave for a channel whose GUI step gave
    // nPreview (0 or below: the stream failed, and nError gets the error); 100, 121 or 122.
    int keepLiveStream(int nChannel, int nPreview, int nHandle, int& nError);
    void disconnectLiveStream(int nChannel);
    void stopLivePreview(int nChannel);
    void closeLiveChannel(int nChannel);
    bool isRecordingOnPage(int nChannel);
    int currentLiveChannel();
    void openChannels(const Json::Value& request, Json::Value& answer);
    void openOneChannel(int nChannel, int nStream, Json::Value& answer);
    void openSeveralChannels(int nCount, int nStream, Json::Value& answer);
    void closeChannels(const Json::Value& request, Json::Value& answer);
    // Cell operations (LiveCellRequests.cpp).
    void answerCellRequest(int subType, const Json::Value& request, Json::Value& answer);
    void recordChannels(int nChannel, bool bRecord, Json::Value& answer);
    int captureClosedChannel(int nChannel);
    // True once the live channel shows a picture, false after 2 s without one.
    bool waitForFirstPicture(int nChannel);

    // Page switches (PageRequests.cpp).
    // What showing `page` means for the streams of the other pages.
    void switchPageStreams(int page);
    void setLiveChannelsAside();
    void reopenLiveChannels();

    // Events of the live page (LiveViewEvents.cpp).
    // What the status events tell of a live channel: nothing for a channel below 0.
    struct LiveChannelState {
        int nPlayStatus = -1;
        int nRageState = -1;
        bool bAudio = false;
        bool bDigitalZoom = false;
        int nBrightness = 0;
        int nContrast = 0;
        int nSaturation = 0;
        int nHue = 0;
    };
    // GUI thread.
    static LiveChannelState liveChannelState(int nChannel);
    static void addLiveChannelState(Json::Value& data, const LiveChannelState& state);
    void onShowPTZElect(int nWidth, int nHeight, int nChannel);
    void clearElectPTZ(int nChannel);
    void resetElectPtz(int nChannel);
    void sendCurChannelStatus(int nChannel, int nCurChannel);
    void sendShowElect(int nShowElect);

    std::array<ElectPtzInfo, kMaxChannels> m_electPtz{};
    // The last picture size a live stream's callback reported per channel (width << 16 |
    // height), so that only a change is posted to the worker thread.
    std::array<std::atomic<unsigned>, kMaxChannels> m_reportedSize{};
    // The log-in whose loss the page hears of; 0 while none. Read by the library's threads.
    std::atomic<int> m_nEventLoginId{0};
    int m_nLastLoginError = 0;
    bool m_bSingleCamera = false;
    bool m_bSampleRate16 = false;
    // Live channels were set aside by a switch to the playback page (the device record's
    // reopen tables say which).
    bool m_bResumePending = false;
    // --- end of log-in, device events, live view and pages -------------------------------

    // ---- Talk and custom voice (TalkRequests.cpp) ----
    int startTalkSession(int subType, int channel, bool alarmSound, int sendInterval);
    int stopTalkSession(bool autoTest);
    void answerTalkAbility(Json::Value& answer);
    void chooseFileForDevice(const Json::Value& request, int kind, int channel);
    // ImportFile of CTQConnect; a transfer that starts answers later with `answer` ("Msg",
    // "SubMsg" and "MsgID" of its request) and its result.
    int importFileToDevice(int kind, int channel, const QString& path, const Json::Value& answer);
    // The user value of one "MainType" 30 transfer, deleted by its callback.
    struct VoiceFileTransfer {
        CPluginManage* pManage;
        Json::Value answer;
    };
    static void SendFilePosCallback(int handle, int result, int value, int extra, void* user);
    static void VoiceFileSendCallback(int handle, int result, int value, int extra, void* user);
    CTalk* m_pTalk = nullptr; // the running talk session, owned

    QString m_strWndHandle;
    int m_nSessionID;
    std::atomic<bool> m_bPageGone{false};
    bool m_bLoggingOut = false; // the link's end is being handled (worker thread)
    LinkServedWait m_wait;
    DeviceCalls m_deviceCalls{*this};
    // The request being handled has been answered (worker thread).
    bool m_bRequestAnswered = false;
    // Work that follows the request being handled, in order: what a request answered while it
    // waited left to do once it is done (worker thread).
    std::vector<std::function<void()>> m_afterRequest;
    DEV_SESSION_INFO m_devInfo{};
    CGetSystemStatus* m_pSystemStatus;
    QThread* m_pGuiThread;
    QThread* m_pWorkerThread;

    // --- Colour setting, client configuration, versions and upgrades, test operations ---
    // (ColourRequests.cpp, ClientConfigRequests.cpp, UpgradeRequests.cpp, ExtraOperations.cpp)
    // Ends the colour page's own log-in and stream, when there are any; the log-out and a
    // switch to another page end it too.
    void endColorSetSession();
    // The device library's upgrade progress: posts onUpgradeProgress to the worker thread.
    static void UpgradePosCallback(int nLoginId, int nUpgradeHandle, int nTotalSize, int nSendSize,
                                   void* pUser);
    // Sends the progress event; a final state (done or failed) ends the upgrade.
    void onUpgradeProgress(int nUpgradeHandle, int nTotalSize, int nSendSize, int nState);
    // "MainType" 302 SubType 18: the plug-in's folders, and the result folder when it had to be
    // made again.
    void reportLocalFolders(Json::Value& answer);

    QString m_strWebType;          // the log-in's "WebType": the page's style, empty when none
    QString m_strNewFirmware;      // the device's newest firmware as "MainType" 21/0 found it
    bool m_bIsUpgrade = false;     // a device upgrade runs
    QString m_strTestResultPath;   // the production tests' result folder, set by 302/3
    FolderOpener* m_pFolderOpener; // the file manager's openers that 302/4 started
};

// Writes a fresh session key: 16 printable ASCII characters (33 to 126) from the system's
// cryptographic random source, then a NUL.
void generateAesKey(char (&key)[32]);
