// The forwarding operations through which the command dispatcher reaches the pages.
#include "CColorSetWidget.h"
#include "CPlaybackWidget.h"
#include "CRealPlayWidget.h"
#include "PlayWidget.h"
#include "plugin/base/LightWeightLog.h"

namespace {

// The result code SetAnalyzeRule writes when the live page cannot draw the rule.
constexpr int kResultFailed = 1016;
constexpr int kRuleDrawSubType = 1;

// The decode channel's play state as the page knows it.
int pagePlayStatus(int nState)
{
    // Maps a page's raw decode state to the STATUS_ values: for example 33 lies in 32 to 35 and
    // becomes STATUS_FAST (6), 1 becomes STATUS_STOPPED (0), and an unlisted value such as 3
    // passes through unchanged.
    if (nState == 1)
        return PlayWidget::STATUS_STOPPED;
    if (nState == 0)
        return PlayWidget::STATUS_PLAYING;
    if (nState == 2)
        return PlayWidget::STATUS_PAUSED;
    if (nState >= 16 && nState <= 19)
        return PlayWidget::STATUS_SLOW;
    if (nState >= 32 && nState <= 35)
        return PlayWidget::STATUS_FAST;
    if (nState == 48)
        return PlayWidget::STATUS_FRAME_FORWARD;
    if (nState == 49)
        return PlayWidget::STATUS_FRAME_BACK;
    return nState;
}

} // namespace

int PlayWidget::PreviewPlay(int nStreamType, int nChannel, int nWndIndex)
{
    return m_pRealPlay->PreviewPlay(nStreamType, nChannel, nWndIndex);
}

int PlayWidget::PreviewStop(int nChannel)
{
    printPluginLog(QStringLiteral("PlayWidget::PreviewStop Chn=%1").arg(nChannel),
                   "PlayWidget::PreviewStop");
    return m_pRealPlay->PreviewStop(nChannel);
}

int PlayWidget::CapturePicture(int nChannel, bool bCfgPicture)
{
    // A configuration picture always goes to the live page, whatever page is shown.
    if (bCfgPicture || m_nCurPageIndex == PAGE_LIVE)
        return m_pRealPlay->CapturePicture(nChannel, bCfgPicture);
    if (m_nCurPageIndex == PAGE_PLAYBACK) {
        // The settings are reread so the playback page captures into the capture folder as it
        // stands in ClientCfg.ini now.
        LoadLocalInfo(m_localInfo, QString());
        return m_pPlayback->CapturePicture(nChannel, m_localInfo.CapPath);
    }
    // The colour page takes no pictures.
    return -1;
}

int PlayWidget::Record(int nChannel, bool bRecord, bool& bRecording)
{
    return m_pRealPlay->Record(nChannel, bRecord, bRecording);
}

int PlayWidget::SetAudio(int nPage, int nChannel, bool bOpen)
{
    if (nPage == PAGE_LIVE)
        return m_pRealPlay->SetAudio(nChannel, bOpen);
    // Any page index other than 0 or 1 answers -1.
    return nPage == PAGE_PLAYBACK ? m_pPlayback->SetAudio(nChannel, bOpen) : -1;
}

int PlayWidget::SetColor(int nType, int nValue)
{
    // Colour values go to the live page, whatever page is current.
    return m_pRealPlay->SetColor(nType, nValue);
}

int PlayWidget::GetColor(int nChannel, int& nBrightness, int& nContrast, int& nSaturation,
                         int& nHue)
{
    return m_pRealPlay->GetColor(nChannel, nBrightness, nContrast, nSaturation, nHue);
}

int PlayWidget::PlayOriginal(int nChannel)
{
    return m_pRealPlay->PlayOriginal(nChannel);
}

int PlayWidget::PlayStretch(int nChannel)
{
    return m_pRealPlay->PlayStretch(nChannel);
}

bool PlayWidget::PTZElectOpen(int nChannel, int nWndIndex)
{
    return m_pRealPlay->PTZElectOpen(nChannel, nWndIndex);
}

bool PlayWidget::PTZElectPresent(int nChannel, int nCommand, int nPreset)
{
    return m_pRealPlay->PTZElectPresent(nChannel, nCommand, nPreset);
}

bool PlayWidget::PTZElectRedu(int nChannel)
{
    return m_pRealPlay->PTZElectRedu(nChannel);
}

bool PlayWidget::PTZElectZoomIn(int nChannel, int nStep)
{
    return m_pRealPlay->PTZElectZoomIn(nChannel, nStep);
}

bool PlayWidget::PTZElectZoomOut(int nChannel, int nStep)
{
    return m_pRealPlay->PTZElectZoomOut(nChannel, nStep);
}

bool PlayWidget::PTZElectronicMove(int nChannel, int nDirection, int nStep)
{
    return m_pRealPlay->PTZElectronicMove(nChannel, nDirection, nStep);
}

void PlayWidget::ScaleSwitch(int nDirection, int nStep, const std::function<void(bool)>& taken)
{
    m_pRealPlay->ScaleSwitch(nDirection, nStep, taken);
}

void PlayWidget::SetAnalyzeRule(int nSubType, const AnalyzeRuleInfo& rule, int& nResult)
{
    // The rule reaches the live page for every sub-type; only sub-type 1 also checks that it can
    // be drawn.
    m_pRealPlay->SetAnalyzeRule(rule);
    // nResult is written only on failure, so the caller's earlier value stands otherwise.
    if (nSubType == kRuleDrawSubType && !m_pRealPlay->CanDrawRule())
        nResult = kResultFailed;
}

int PlayWidget::GetWndChannel(int nPage, int nWndIndex) const
{
    if (nPage == PAGE_LIVE)
        return m_pRealPlay->GetWndChannel(nWndIndex);
    return nPage == PAGE_PLAYBACK ? m_pPlayback->GetWndChannel(nWndIndex) : -1;
}

int PlayWidget::GetWndIndexByChannel(int nPage, int nChannel) const
{
    if (nPage == PAGE_LIVE)
        return m_pRealPlay->GetWndIndexByChannel(nChannel);
    return nPage == PAGE_PLAYBACK ? m_pPlayback->GetWndIndexByChannel(nChannel) : -1;
}

int PlayWidget::GetCurChannel(int nPage) const
{
    // Page 5 stands for the current page, so a caller can ask without knowing the index
    // SetPageIndex last set.
    if (nPage == PAGE_CURRENT)
        nPage = m_nCurPageIndex;
    if (nPage == PAGE_LIVE)
        return m_pRealPlay->GetCurChannel();
    return nPage == PAGE_PLAYBACK ? m_pPlayback->GetCurChannel() : -1;
}

int PlayWidget::GetCurWndIndex() const
{
    if (m_nCurPageIndex == PAGE_LIVE)
        return m_pRealPlay->GetCurWndIndex();
    // The colour page has no cells, so it answers -1.
    return m_nCurPageIndex == PAGE_PLAYBACK ? m_pPlayback->GetCurWndIndex() : -1;
}

int PlayWidget::GetPlayStatus(int nPage, int nChannel) const
{
    if (nPage == PAGE_LIVE)
        return pagePlayStatus(m_pRealPlay->GetPlayStatus(nChannel));
    if (nPage == PAGE_PLAYBACK)
        return pagePlayStatus(m_pPlayback->GetPlayStatus(nChannel));
    // The colour page has a single preview and ignores nChannel; any other page answers 0, which
    // is STATUS_STOPPED.
    return nPage == PAGE_COLOR ? pagePlayStatus(m_pColorPage->GetPlayStatus()) : 0;
}

bool PlayWidget::IsDigitalZoom(int nPage, int nChannel) const
{
    if (nPage == PAGE_PLAYBACK)
        return m_pPlayback->IsDigitalZoom(nChannel);
    // Pages other than 0 and 1 answer false.
    return nPage == PAGE_LIVE && m_pRealPlay->IsDigitalZoom(nChannel);
}

bool PlayWidget::IsAudioOpen(int nPage, int nChannel) const
{
    if (nPage == PAGE_PLAYBACK)
        return m_pPlayback->IsAudioOpen(nChannel);
    return nPage == PAGE_LIVE && m_pRealPlay->IsAudioOpen(nChannel);
}

bool PlayWidget::IsRecording(int nChannel) const
{
    // Only the live page, and only while it is current, reports a recording; playback cells answer
    // through IsPlaybackRecording.
    return m_nCurPageIndex == PAGE_LIVE && m_pRealPlay->IsRecording(nChannel);
}

int PlayWidget::GetPlayOriginalState(int nChannel) const
{
    // 0 while the live page is not current.
    return m_nCurPageIndex == PAGE_LIVE ? m_pRealPlay->GetPlayOriginalState(nChannel) : 0;
}

bool PlayWidget::HasLivePicture(int nChannel) const
{
    // Asked of the live page whatever page is current.
    return m_pRealPlay->HasPicture(nChannel);
}

int PlayWidget::GetStreamType(int nChannel) const
{
    return m_pRealPlay->GetStreamType(nChannel);
}

int PlayWidget::ColorSetPreviewStart(int nStreamType)
{
    // Not gated by the current page index.
    return m_pColorPage->PreviewStart(nStreamType);
}

int PlayWidget::ColorSetPreviewStop()
{
    return m_pColorPage->PreviewStop();
}
