#pragma once

#include <array>
#include <atomic>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include <QMutex>
#include <QPoint>
#include <QWidget>

#include "AnalyzeRule.h"
#include "LocalInfo.h"
#include "VideoRegion.h"

class CDecodeChannel;
class CPlayWindowManage;
class QPainter;
struct OSTREL_FRAME_INFO;

// Page 0 of the plug-in window: live video of up to 64 device channels in the cell grid. Each
// device channel has its own decode channel on the port of its number; the page keeps per
// channel the recording, sound, digital zoom, electronic pan/tilt/zoom (a movable crop of the
// picture), aspect and two-lens zoom state, builds snapshot and record file names and draws an
// analysis rule over channel 0.
//
// Results: 0 success, -1 no decode channel or a bad index, -2 the decode channel refused.
// GUI thread, except InputData, which device-library threads call.
class CRealPlayWidget : public QWidget
{
    Q_OBJECT

public:
    static constexpr int MAX_CHANNEL = 64;
    // Aspect states of a channel.
    enum { ASPECT_NONE = -1, ASPECT_STRETCH = 0, ASPECT_ORIGINAL = 1 };
    // Electronic pan/tilt/zoom directions and preset commands.
    enum { MOVE_UP = 0, MOVE_DOWN = 1, MOVE_LEFT = 2, MOVE_RIGHT = 3 };
    enum { PRESET_DELETE = 6, PRESET_ADD = 7, PRESET_GOTO = 8 };

    explicit CRealPlayWidget(QWidget* parent = nullptr);
    ~CRealPlayWidget() override;

    // Opens the channel's decode channel into the cell (-1: the current cell) and starts it.
    int PreviewPlay(int nStreamType, int nChannel, int nWndIndex);
    int PreviewStop(int nChannel);
    int CapturePicture(int nChannel, bool bCfgPicture);
    int Record(int nChannel, bool bRecord, bool& bRecording);
    // Split code 0 to 6: 1, 4, 9, 16, 25, 36 or 64 windows; any other code 1.
    int ChangeSplit(int nMode);
    int InputData(int nChannel, const unsigned char* pData, int nLength,
                  const OSTREL_FRAME_INFO* pFrame);

    int GetColor(int nChannel, int& nBrightness, int& nContrast, int& nSaturation, int& nHue);
    // On the channel of the current cell.
    int SetColor(int nType, int nValue);
    int SetAudio(int nChannel, bool bOpen);
    bool IsAudioOpen(int nChannel) const;
    bool IsDigitalZoom(int nChannel) const;
    bool IsRecording(int nChannel) const;
    // The channel's decode channel has a picture to show.
    bool HasPicture(int nChannel) const;
    int GetPlayStatus(int nChannel) const;
    int GetPlayOriginalState(int nChannel) const;
    int GetStreamType(int nChannel) const;
    int GetWndChannel(int nWndIndex) const;
    int GetWndIndexByChannel(int nChannel) const;
    int GetCurChannel() const;
    int GetCurWndIndex() const;

    int PlayOriginal(int nChannel);
    int PlayStretch(int nChannel);
    // Shows a gun-ball camera's picture in its own ratio, any other picture stretched.
    void GunBallDeivcePlayOriginal(int nChannel, int nWndIndex);

    bool PTZElectOpen(int nChannel, int nWndIndex);
    bool PTZElectPresent(int nChannel, int nCommand, int nPreset);
    bool PTZElectRedu(int nChannel);
    bool PTZElectZoomIn(int nChannel, int nStep);
    bool PTZElectZoomOut(int nChannel, int nStep);
    bool PTZElectronicMove(int nChannel, int nDirection, int nStep);

    // The page's two-lens zoom buttons: direction 0 zooms in, 1 out, by step tenths. `taken`
    // (may be empty) later hears, on this thread, whether the current cell showed a channel and
    // the device took the new factor.
    void ScaleSwitch(int nDirection, int nStep, const std::function<void(bool)>& taken);
    void OnFullScreen();
    void OnExitFullScreen();
    // A question to the device (gun-ball or two-lens ability) awaits its answer.
    bool IsAskingDevice() const;

    void SetAnalyzeRule(const AnalyzeRuleInfo& rule);
    bool CanDrawRule();
    void SetTheme(const QString& strTheme);
    void SetLoginInfo(int nLoginId, bool bIsIPC);
    CPlayWindowManage* GetPlayWindowManage() const { return m_pPlayWindowManage; }

signals:
    void curWndIndexSig(int nIndex);
    void changePTZELectPage();
    void videoSizeChange(int nIndex);

public slots:
    int OnDigitalZoom(QPoint start, QPoint end, int nWndIndex);
    void OnQuitDigitalZoom(int nWndIndex);
    void OnQuitPTZElect(int nWndIndex);
    void slot_GetScaleTwoLensAbility(int nWndNo);
    void slot_SetScaleTwoLensTimes(float fTimes, int nWndNo);

private:
    struct ElectPtz {
        bool bOpen = false;
        VideoRegion region = VideoRegion::whole();
        std::map<int, VideoRegion> presets;
    };

    static bool isChannel(int nChannel) { return nChannel >= 0 && nChannel < MAX_CHANNEL; }
    // Hands the two-lens factor of the cell's channel to the device; `taken` (may be empty)
    // later hears whether it took it.
    void setScaleTwoLensTimes(float fTimes, int nWndNo, const std::function<void(bool)>& taken);
    void onTwoLensAnswer(int nLoginId, int nChannel, int nWndNo, bool bAbility, bool bConfigured,
                         float fTimes, float fMaxTimes);
    // Creates the channel's decode channel on first use; any thread.
    CDecodeChannel* GetDecodeChannel(int nChannel);
    CDecodeChannel* existingDecodeChannel(int nChannel) const;
    void LoadLocalInfo();
    // Closes the channel's electronic pan/tilt/zoom and shows its whole picture again.
    void resetElectPtz(int nChannel);
    bool isLargeCellMode() const;
    // Lays the channel's cell out in the picture's ratio; a size of -1 waits for the first
    // picture, whose size the stream input reports.
    void showOriginalRatio(int nChannel, int nWidth, int nHeight);
    // The channel of the current cell when it is `nChannel`, else logs `what` and gives -1.
    int currentCellFor(int nChannel, const char* what) const;
    bool setElectRegion(int nChannel, const VideoRegion& region);
    void askGunBallChannels();
    void onGunBallChannels(int nLoginId, bool bIsIPC,
                           const std::optional<std::vector<bool>>& channels);
    void showGunBallPicture(int nChannel);
    static void drawRule(int nValue, QPainter* pPainter, quintptr hWnd, void* pUser);

    CPlayWindowManage* m_pPlayWindowManage;
    mutable QMutex m_decodeMutex; // creation of decode channels
    std::array<std::atomic<CDecodeChannel*>, MAX_CHANNEL> m_decodeChannels{};
    // Read by the stream input of device threads.
    std::array<std::atomic<int>, MAX_CHANNEL> m_cellChannel;
    std::array<std::atomic<int>, MAX_CHANNEL> m_nAspectState;
    std::array<std::atomic<int>, MAX_CHANNEL> m_nVideoWidth;
    std::array<std::atomic<int>, MAX_CHANNEL> m_nVideoHeight;
    std::array<bool, MAX_CHANNEL> m_bDigitalZoom{};
    std::array<bool, MAX_CHANNEL> m_bRecording{};
    std::array<int, MAX_CHANNEL> m_nStreamType{};
    std::array<ElectPtz, MAX_CHANNEL> m_electPtz;
    std::array<bool, MAX_CHANNEL> m_bTwoLensAbility{};
    std::array<bool, MAX_CHANNEL> m_bTwoLensAsking{};  // the device is being asked
    std::array<bool, MAX_CHANNEL> m_bGunBallPending{}; // the picture waits for the answer below
    bool m_bGunBallAsking = false;
    int m_nSoundChannel = -1;
    float m_fLastTimes = 0;
    bool m_bFullScreen = false;
    int m_nLoginId = 0;
    bool m_bIsIPC = false;
    int m_nGunBallLoginId = 0;                          // the log-in the answer below is of
    std::optional<std::vector<bool>> m_gunBallChannels; // a recorder's gun-ball channels
    AnalyzeRuleInfo m_rule{};
    LocalInfo m_localInfo{};
};
