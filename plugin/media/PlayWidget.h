#pragma once

#include <QList>
#include <QString>
#include <QWidget>

#include "AnalyzeRule.h"
#include "LocalInfo.h"
#include "platform/native/window/NativeWindows.h"
#include "platform/pictor/Pictor.h"

class BrowserOverlay;
class CColorSetWidget;
class CPlaybackWidget;
class CRealPlayWidget;
struct OSTREL_FRAME_INFO;

// Lorimex's only top-level window, laid over the browser's page area: it holds the live-view,
// playback and colour-setting pages, of which one is shown, and is the one way the command
// dispatcher reaches them: each forwarding operation picks the page by the current page index
// (0 live, 1 playback, 2 colour setting) or by its page argument.
//
// Every operation runs on the GUI thread, except postKeyEvent and the stream inputs, which
// device-library threads call.
class PlayWidget : public QWidget
{
    Q_OBJECT

public:
    enum { PAGE_LIVE = 0, PAGE_PLAYBACK = 1, PAGE_COLOR = 2, PAGE_CURRENT = 5 };
    // GetPlayStatus's answers for the page.
    enum {
        STATUS_STOPPED = 0,
        STATUS_PLAYING = 2,
        STATUS_PAUSED = 4,
        STATUS_SLOW = 5,
        STATUS_FAST = 6,
        STATUS_FRAME_FORWARD = 7,
        STATUS_FRAME_BACK = 8
    };

    // The window, created hidden on first use.
    static PlayWidget* getInstance();
    // The window when it has been built, else none; builds nothing.
    static PlayWidget* existingInstance();
    // Deletes the window; the next getInstance builds a new one with no browser attached.
    static void releaseInstance();
    // Posts a key release of `key` without modifiers to `receiver`; any thread.
    static void postKeyEvent(QObject* receiver, int nKey);
    // The browser's page-rendering window below `window` for the browser kind (0 Internet
    // Explorer; 2, 6 and 9 Chromium; other kinds have none), or 0.
    static WindowHandle ErgodicAllChild(WindowHandle window, int nBrowseType, int nDepth);

    // Window operations.
    void AttachBrowseWnd(WindowHandle hBrowser, WindowHandle hClient, const QString& strTitle,
                         int nBrowseType);
    // The page's placement request: kind 1 hide, 2 show, 4 move, pixels from the page's origin.
    void onWidgetStatuChange(int nKind, int nLeft, int nTop, int nWidth, int nHeight);
    void onExitFullscreen();
    void SetPageIndex(int nIndex);
    int ChangeSplit(int nMode);
    void SetTheme(const QString& strTheme);
    void SetLoginInfo(int nLoginId, bool bIsIPC);
    void LoadLocalInfo(LocalInfo& info, const QString& strStyle);
    const LocalInfo& GetLocalInfo() const { return m_localInfo; }
    int GetCurPageIndex() const { return m_nCurPageIndex; }

    // Live-view forwarders.
    int PreviewPlay(int nStreamType, int nChannel, int nWndIndex);
    int PreviewStop(int nChannel);
    int CapturePicture(int nChannel, bool bCfgPicture);
    int Record(int nChannel, bool bRecord, bool& bRecording);
    int SetAudio(int nPage, int nChannel, bool bOpen);
    int SetColor(int nType, int nValue);
    int GetColor(int nChannel, int& nBrightness, int& nContrast, int& nSaturation, int& nHue);
    int PlayOriginal(int nChannel);
    int PlayStretch(int nChannel);
    bool PTZElectOpen(int nChannel, int nWndIndex);
    bool PTZElectPresent(int nChannel, int nCommand, int nPreset);
    bool PTZElectRedu(int nChannel);
    bool PTZElectZoomIn(int nChannel, int nStep);
    bool PTZElectZoomOut(int nChannel, int nStep);
    bool PTZElectronicMove(int nChannel, int nDirection, int nStep);
    // `taken` later hears, on the GUI thread, whether the device took the new factor.
    void ScaleSwitch(int nDirection, int nStep, const std::function<void(bool)>& taken);
    // Sub-type 1 draws the rule: `nResult` becomes 1016 when the live page cannot.
    void SetAnalyzeRule(int nSubType, const AnalyzeRuleInfo& rule, int& nResult);

    // Queries; other pages answer -1, 0 or false.
    int GetWndChannel(int nPage, int nWndIndex) const;
    int GetWndIndexByChannel(int nPage, int nChannel) const;
    // Page 0, 1, or 5 for the current page.
    int GetCurChannel(int nPage) const;
    int GetCurWndIndex() const;
    int GetPlayStatus(int nPage, int nChannel) const;
    bool IsDigitalZoom(int nPage, int nChannel) const;
    bool IsAudioOpen(int nPage, int nChannel) const;
    bool IsRecording(int nChannel) const;
    // The live channel's decode channel has a picture to show.
    bool HasLivePicture(int nChannel) const;
    int GetPlayOriginalState(int nChannel) const;
    int GetStreamType(int nChannel) const;

    // Stream input from device-library threads; a block that comes when there is no window is
    // dropped (-1).
    static int InputRealPlayData(int nChannel, const unsigned char* pData, int nLength,
                                 const OSTREL_FRAME_INFO* pFrame);

    // Colour-setting forwarders: the colour page's preview of one channel.
    int ColorSetPreviewStart(int nStreamType);
    int ColorSetPreviewStop();
    static int InputColorSetData(const unsigned char* pData, int nLength);

    // Playback-page forwarders (PlayWidgetPlayback.cpp). Cells are the playback page's 0 to 3.
    void SetPlaybackType(int nKind);
    // The playback page's split whatever page is shown: code 1 four windows, else one.
    int ChangePlaybackSplit(int nCode);
    int SetPlaybackTime(int nWndIndex, const QString& strBegin, const QString& strEnd);
    // Only while the playback page is current.
    void SetPlaybackChannel(int nChannel, int nWndIndex);
    void SetSelectWnd(int nWndIndex);
    int BeginLocalPlay(int nWndIndex, const QByteArray& fileName,
                       PICTOR_FileEndCallback endCallback, void* pUser);
    // 0 playing, -1 no decode channel, -2 the stream could not be opened or started.
    int PlaybackPlay(int nStreamType, int nUnused, int nWndIndex);
    int PlaybackStop(int nWndIndex);
    int PlaybackControl(int nWndIndex, int nCommand);
    int SetPlayPos(int nWndIndex, float fPos);
    float GetPlayPos(int nWndIndex);
    int GetPlayTimeByPos(int nWndIndex, int nPermille);
    // Reloads the local settings and records with their record type into their record folder.
    int PlaybackRecord(int nWndIndex, int nUnused, bool bOn);
    bool IsPlaybackRecording(int nWndIndex) const;
    void GetPlaybackWndState(int nWndIndex, bool& bRecording, bool& bDigitalZoom,
                             bool& bAudio) const;
    void GetPlaybackBufState(int nWndIndex, int& nBufValue, int& nYuvValue);
    bool QueryPlaybackState(int nWndIndex);
    // Digital zoom on or off in the playback cell, which becomes the current one.
    int PlaybackDigitalZoom(int nWndIndex);
    void SetPlaybackBackImage(const QString& strPath);
    bool ChangeFileFormat(const QByteArray& srcFileName, const QByteArray& dstFileName, int nType,
                          PICTOR_ConvertPosCallback posCallback, void* pUser);
    CPlaybackWidget* GetPlaybackPage() const { return m_pPlayback; }
    // Device playback data from device-library threads; dropped (-1) when there is no window.
    static int InputPlaybackData(int nWndIndex, const unsigned char* pData, int nLength);

signals:
    void curWndIndexSig(int nPageId, int nWndIndex);
    void changePTZELectPage();

public slots:
    void onCurWndIndexChange(int nIndex);
    void onFullScreen();

protected:
    void keyReleaseEvent(QKeyEvent* event) override;

private:
    PlayWidget();
    ~PlayWidget() override;
    // Live, playback and colour page, in the order of their page indexes.
    QList<QWidget*> pages() const;

    LocalInfo m_localInfo{};
    CRealPlayWidget* m_pRealPlay;
    CPlaybackWidget* m_pPlayback;
    CColorSetWidget* m_pColorPage;
    BrowserOverlay* m_pOverlay;
    int m_nCurPageIndex = PAGE_LIVE;
};
