/*
 * Implements the live-view page. Each device channel number has at most one decode channel,
 * created on first use, and m_cellChannel maps the 64 grid cells to the channels they show.
 * Per-channel state is indexed by channel, not by cell: stream type, recording, zoom, aspect and
 * picture size. PreviewPlay binds a channel to a cell's native window, opens it and starts it.
 * InputData, called on device threads, feeds the channel and, in original ratio, reports size
 * changes to the grid through a queued signal. PreviewStop ends recording, sound, zoom and aspect
 * state and closes the channel. Local settings are read again before each preview, capture and
 * record.
 */
#include "CRealPlayWidget.h"

#include <iterator>

#include <QDir>
#include <QHBoxLayout>
#include <QMutexLocker>

#include "CDecodeChannel.h"
#include "CPlayWindowManage.h"
#include "CVideoWnd.h"
#include "ExclusiveSound.h"
#include "RecordNames.h"
#include "plugin/base/CDataCenter.h"
#include "plugin/base/LightWeightLog.h"

namespace {

// The number of cells laid out when the page is created.
constexpr int kInitialWindows = 9;
// ChangeSplit's mode indexes this table; e.g. mode 3 gives 16 cells, mode 6 gives 64, and any mode
// outside 0 to 6 gives 1.
const int kSplitWindows[] = {1, 4, 9, 16, 25, 36, 64};

// "<folder>/<channel + 1, two digits>_<time now>.<suffix>"
QString channelFileName(const char* szFolder, int nChannel, const QString& suffix)
{
    return RecordNames::timedName(szFolder, RecordNames::channelPrefix(nChannel), suffix);
}

} // namespace

CRealPlayWidget::CRealPlayWidget(QWidget* parent)
    : QWidget(parent, Qt::FramelessWindowHint | Qt::CustomizeWindowHint),
      m_pPlayWindowManage(new CPlayWindowManage(this))
{
    for (int i = 0; i < MAX_CHANNEL; ++i) {
        m_cellChannel[i] = -1;
        m_nAspectState[i] = ASPECT_NONE;
        // A size of -1 never equals a real picture size, so the first size InputData reads in
        // original ratio counts as a change.
        m_nVideoWidth[i] = -1;
        m_nVideoHeight[i] = -1;
    }
    setMouseTracking(true);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_pPlayWindowManage);

    CPlayWindowManage* grid = m_pPlayWindowManage;
    connect(grid, &CPlayWindowManage::curWndIndexSig, this, &CRealPlayWidget::curWndIndexSig);
    connect(grid, &CPlayWindowManage::DigitalZoomSig, this, &CRealPlayWidget::OnDigitalZoom);
    connect(grid, &CPlayWindowManage::quitDigitalZoom, this, &CRealPlayWidget::OnQuitDigitalZoom);
    connect(grid, &CPlayWindowManage::quitPTZElect, this, &CRealPlayWidget::OnQuitPTZElect);
    connect(grid, &CPlayWindowManage::sig_GetScaleTwoLensAbility, this,
            &CRealPlayWidget::slot_GetScaleTwoLensAbility);
    connect(grid, &CPlayWindowManage::sig_SetScaleTwoLensTimes, this,
            &CRealPlayWidget::slot_SetScaleTwoLensTimes);
    // Emitted by the stream input on device threads; the grid re-lays the cell on this thread.
    connect(this, &CRealPlayWidget::videoSizeChange, grid, &CPlayWindowManage::onVideoSizeChange,
            Qt::QueuedConnection);
    grid->SetWindowCount(kInitialWindows);
}

CRealPlayWidget::~CRealPlayWidget()
{
    // exchange leaves null in each slot before the channel is deleted, so a later load finds no
    // channel.
    for (auto& channel : m_decodeChannels)
        delete channel.exchange(nullptr);
}

CDecodeChannel* CRealPlayWidget::existingDecodeChannel(int nChannel) const
{
    return isChannel(nChannel) ? m_decodeChannels[nChannel].load() : nullptr;
}

CDecodeChannel* CRealPlayWidget::GetDecodeChannel(int nChannel)
{
    if (!isChannel(nChannel))
        return nullptr;
    // The lookup first runs without the lock. The locked second check makes two threads that both
    // find the slot empty create only one channel between them, e.g. PreviewPlay on the GUI thread
    // and InputData on a device thread. The channel number serves as its port.
    if (CDecodeChannel* channel = m_decodeChannels[nChannel].load())
        return channel;
    QMutexLocker lock(&m_decodeMutex);
    if (!m_decodeChannels[nChannel].load())
        m_decodeChannels[nChannel] = new CDecodeChannel(nChannel);
    return m_decodeChannels[nChannel].load();
}

void CRealPlayWidget::LoadLocalInfo()
{
    LocalSettings::readClientConfig(m_localInfo);
}

bool CRealPlayWidget::isLargeCellMode() const
{
    const int mode = m_pPlayWindowManage->GetMode();
    // Single and maximised modes show one large cell, and only in them is the scale slider shown
    // or hidden.
    return mode == CPlayWindowManage::MODE_SINGLE || mode == CPlayWindowManage::MODE_MAXIMISED;
}

int CRealPlayWidget::PreviewPlay(int nStreamType, int nChannel, int nWndIndex)
{
    // A rule shown for channel 0 installs its draw callback before any channel starts.
    if (m_rule.ShowRule && m_rule.Channel == 0)
        CanDrawRule();
    if (!isChannel(nChannel))
        return -1;
    CDecodeChannel* channel = GetDecodeChannel(nChannel);
    if (!channel)
        return -1;
    // Only this channel's electronic pan/tilt/zoom starts afresh; the others keep theirs.
    resetElectPtz(nChannel);
    if (nWndIndex == -1)
        nWndIndex = m_pPlayWindowManage->GetCurWnd();
    // -1 becomes the grid's current cell. Any other index outside the 64 cells returns -2, after
    // the electronic pan/tilt/zoom reset has already run.
    if (nWndIndex < 0 || nWndIndex >= CPlayWindowManage::MAX_WND)
        return -2;

    channel->SetWindow(m_pPlayWindowManage->GetWndId(nWndIndex));
    const int nOpen = channel->Open(nStreamType);
    // Settings are read again so that this start uses the current video type.
    LoadLocalInfo();
    bool bStarted = false;
    if (nOpen) {
        const int nVideoType = m_localInfo.VideoType;
        // Video type 1 sets mode 0 and type 2 sets mode 2; every other type leaves the channel's
        // mode as it is.
        if (nVideoType == 1 || nVideoType == 2) {
            const int nResult = channel->SetVideoMode(nChannel, nVideoType == 1 ? 0 : 2);
            printPluginLog(QStringLiteral("set video Mode:%1 Ret:%2").arg(nVideoType).arg(nResult),
                           "CRealPlayWidget::PreviewPlay");
        }
        // Only a preview that started marks its cell as previewing and goes on to
        // GunBallDeivcePlayOriginal.
        bStarted = channel->StartPreview() != 0;
        if (bStarted) {
            m_pPlayWindowManage->setPreviewStatus(nWndIndex, true);
            GunBallDeivcePlayOriginal(nChannel, nWndIndex);
        }
    }
    // The stream type is stored even when opening or starting failed; Record later reads it to
    // choose the encode-flag index.
    m_nStreamType[nChannel] = nStreamType;
    // Only the current cell asks for the two-lens scale ability.
    if (nWndIndex == m_pPlayWindowManage->GetCurWnd())
        slot_GetScaleTwoLensAbility(nWndIndex);
    return bStarted ? 0 : -2;
}

int CRealPlayWidget::PreviewStop(int nChannel)
{
    if (!isChannel(nChannel))
        return -1;
    // A running recording is stopped through Record, so its flag and log follow the same path as a
    // user stop.
    if (m_bRecording[nChannel]) {
        bool bRecording = false;
        Record(nChannel, false, bRecording);
    }
    CDecodeChannel* channel = GetDecodeChannel(nChannel);
    if (!channel)
        return -1;
    channel->StopPreview();
    resetElectPtz(nChannel);

    // A channel that no cell shows leaves every cell as it is.
    const int nWndIndex = GetWndIndexByChannel(nChannel);
    if (nWndIndex >= 0) {
        m_pPlayWindowManage->CancelSelect(nWndIndex, false);
        m_cellChannel[nWndIndex] = -1;
        m_pPlayWindowManage->SetAspectMode(nWndIndex, CVideoWnd::ASPECT_RESET);
    }
    // These per-channel flags are reset whether or not a cell showed the channel.
    m_bDigitalZoom[nChannel] = false;
    if (m_nSoundChannel == nChannel)
        m_nSoundChannel = -1;
    m_nAspectState[nChannel] = ASPECT_NONE;
    m_bGunBallPending[nChannel] = false;
    if (nWndIndex >= 0)
        m_pPlayWindowManage->setPreviewStatus(nWndIndex, false);
    // The channel is closed but not deleted; a later PreviewPlay on this channel number reuses it.
    channel->Close();
    if (nWndIndex >= 0) {
        // The slider is hidden only where it can appear: on the current cell in single or
        // maximised mode.
        if (nWndIndex == m_pPlayWindowManage->GetCurWnd() && isLargeCellMode())
            m_pPlayWindowManage->ShowScaleSlider(nWndIndex, false, 0);
        m_pPlayWindowManage->UpdateWnd(nWndIndex);
    }
    return 0;
}

int CRealPlayWidget::CapturePicture(int nChannel, bool bCfgPicture)
{
    LoadLocalInfo();
    CDecodeChannel* channel = GetDecodeChannel(nChannel);
    if (!channel)
        return -1;
    // A configuration capture always goes to Cfg/capture.bmp under the application folder. Other
    // captures are named by channel and time, with the suffix taken from the image type.
    const QString fileName =
        bCfgPicture ? QDir(LocalSettings::applicationFolder()).filePath("Cfg/capture.bmp")
                    : channelFileName(m_localInfo.CapPath, nChannel,
                                      m_localInfo.ImageType != 0 ? "jpg" : "bmp");
    // Image type 0 is BMP, every other type JPEG.
    const int nKind = m_localInfo.ImageType != 0 ? 1 : 0;
    return channel->CapturePicture(fileName.toLocal8Bit(), nKind) ? 0 : -2;
}

int CRealPlayWidget::Record(int nChannel, bool bRecord, bool& bRecording)
{
    LoadLocalInfo();
    CDecodeChannel* channel = GetDecodeChannel(nChannel);
    if (!channel)
        return -1;
    int nResult = 0;
    if (bRecord && channel->IsRecording()) {
        nResult = 1; // a running recording goes on as it is
    } else if (bRecord) {
        QString suffix;
        const int nOemCode = CDataCenter::getInstance()->oemCode();
        // OEM codes 1 and 2 name the file by codec. The encode flags hold the main stream at the
        // channel index and other stream types at 64 + channel; e.g. channel 3 on stream type 1
        // reads flag 67.
        if (nOemCode == 1 || nOemCode == 2) {
            const int nFlagIndex = m_nStreamType[nChannel] != 0 ? 64 + nChannel : nChannel;
            const int nCodec = CDataCenter::getInstance()->getEncodeFlags()[nFlagIndex];
            // A ".h265" name is written as the frames come, each with its own codec.
            if (nCodec == CDataCenter::ENCODE_UNKNOWN)
                printPluginLog(QStringLiteral("codec of channel %1 unknown, recorded as it comes")
                                   .arg(nChannel),
                               "CRealPlayWidget::Record", LOG_WARNING);
            // Only H.264 gets the h264 suffix; H.265 and unknown codecs both get h265.
            suffix = nCodec == CDataCenter::ENCODE_H264 ? "h264" : "h265";
        } else if (m_localInfo.RecordType == 0) {
            suffix = QStringLiteral("h265x");
        } else if (m_localInfo.RecordType == 2) {
            suffix = QStringLiteral("avi");
        }
        if (suffix.isEmpty()) {
            // No file kind for this record type: nothing is started.
            printPluginLog(
                QStringLiteral("no record file for RecordType %1").arg(m_localInfo.RecordType),
                "CRealPlayWidget::Record", LOG_WARNING);
        } else {
            const QString fileName = channelFileName(m_localInfo.RecPath, nChannel, suffix);
            printPluginLog(fileName, "CRealPlayWidget::Record");
            // The settings' record type is passed as it stands, also under OEM codes 1 and 2.
            nResult = channel->StartRecord(fileName.toLocal8Bit(), m_localInfo.RecordType);
        }
    } else {
        nResult = channel->StopRecord();
    }
    // The flags follow the channel's real state, not the call's result, so a stop that reports
    // failure but still ended the recording clears them.
    bRecording = channel->IsRecording();
    m_bRecording[nChannel] = bRecording;
    printPluginLog(QStringLiteral("nChannel :%1,bRecord :%2").arg(nChannel).arg(bRecording),
                   "CRealPlayWidget::Record");
    // 0 when the start or stop returned non-zero or a recording was already running; -2 also when
    // the record type has no file kind, because nResult stays 0.
    return nResult ? 0 : -2;
}

int CRealPlayWidget::ChangeSplit(int nMode)
{
    // Modes outside the table fall back to one cell instead of indexing past its end.
    const bool bKnown = nMode >= 0 && nMode < int(std::size(kSplitWindows));
    m_pPlayWindowManage->SetWindowCount(bKnown ? kSplitWindows[nMode] : 1);
    m_pPlayWindowManage->update();
    return 0;
}

int CRealPlayWidget::InputData(int nChannel, const unsigned char* pData, int nLength,
                               const OSTREL_FRAME_INFO* pFrame)
{
    // Device threads call this, and it may create the channel through the locked path of
    // GetDecodeChannel.
    CDecodeChannel* channel = GetDecodeChannel(nChannel);
    if (!channel)
        return -1;
    channel->InputData(pData, nLength, pFrame);
    const int nWndIndex = GetWndIndexByChannel(nChannel);
    // Sizes are tracked only for a channel shown in a cell in original ratio, the mode whose
    // layout depends on the picture size.
    if (nWndIndex < 0 || m_nAspectState[nChannel] != ASPECT_ORIGINAL)
        return 0;
    int nWidth = 0, nHeight = 0;
    if (!channel->GetPictureSize(nWidth, nHeight))
        return 0;
    // Only a change is reported; e.g. a stream that goes from 1920×1080 to 1280×720 triggers one
    // update, and later frames of 1280×720 trigger none.
    if (nWidth != m_nVideoWidth[nChannel] || nHeight != m_nVideoHeight[nChannel]) {
        m_nVideoWidth[nChannel] = nWidth;
        m_nVideoHeight[nChannel] = nHeight;
        // The size goes to the grid directly, but the relayout is queued through videoSizeChange
        // so it runs on the grid's thread.
        m_pPlayWindowManage->SetVideoSize(nWndIndex, nWidth, nHeight);
        emit videoSizeChange(nWndIndex);
    }
    return 0;
}

int CRealPlayWidget::GetColor(int nChannel, int& nBrightness, int& nContrast, int& nSaturation,
                              int& nHue)
{
    CDecodeChannel* channel = GetDecodeChannel(nChannel);
    if (!channel)
        return -1;
    return channel->GetColor(nBrightness, nContrast, nSaturation, nHue) ? 0 : -2;
}

int CRealPlayWidget::SetColor(int nType, int nValue)
{
    // Acts on the current cell's channel; a current cell that shows no channel gives -1 from
    // GetWndChannel, which is rejected by GetDecodeChannel.
    const int nChannel = GetCurChannel();
    CDecodeChannel* channel = GetDecodeChannel(nChannel);
    if (!channel)
        return -1;
    return channel->SetColor(nType, nValue) ? 0 : -2;
}

int CRealPlayWidget::SetAudio(int nChannel, bool bOpen)
{
    // Unlike the playback page, this lookup creates a channel when the number had none.
    return switchExclusiveSound(m_nSoundChannel, nChannel, bOpen,
                                [this](int nKey) { return GetDecodeChannel(nKey); });
}

bool CRealPlayWidget::IsAudioOpen(int nChannel) const
{
    return isChannel(nChannel) && nChannel == m_nSoundChannel;
}

bool CRealPlayWidget::IsDigitalZoom(int nChannel) const
{
    return isChannel(nChannel) && m_bDigitalZoom[nChannel];
}

bool CRealPlayWidget::IsRecording(int nChannel) const
{
    return isChannel(nChannel) && m_bRecording[nChannel];
}

bool CRealPlayWidget::HasPicture(int nChannel) const
{
    CDecodeChannel* channel = existingDecodeChannel(nChannel);
    int nWidth = 0, nHeight = 0;
    // A picture counts only with a positive width and height, and no channel is created to check
    // it.
    return channel && channel->GetPictureSize(nWidth, nHeight) && nWidth > 0 && nHeight > 0;
}

int CRealPlayWidget::GetPlayStatus(int nChannel) const
{
    const CDecodeChannel* channel = existingDecodeChannel(nChannel);
    return channel ? channel->GetPlayState() : -1;
}

int CRealPlayWidget::GetPlayOriginalState(int nChannel) const
{
    return isChannel(nChannel) ? m_nAspectState[nChannel].load() : ASPECT_NONE;
}

int CRealPlayWidget::GetStreamType(int nChannel) const
{
    return isChannel(nChannel) ? m_nStreamType[nChannel] : 0;
}

int CRealPlayWidget::GetWndChannel(int nWndIndex) const
{
    // Bounded by the grid's 64 cells, not by the channel count.
    return nWndIndex >= 0 && nWndIndex < CPlayWindowManage::MAX_WND
               ? m_cellChannel[nWndIndex].load()
               : -1;
}

int CRealPlayWidget::GetWndIndexByChannel(int nChannel) const
{
    // A number rejected by isChannel returns -1 before any cell is scanned.
    if (!isChannel(nChannel))
        return -1;
    for (int i = 0; i < CPlayWindowManage::MAX_WND; ++i) {
        if (m_cellChannel[i] == nChannel)
            return i;
    }
    return -1;
}

int CRealPlayWidget::GetCurChannel() const
{
    return GetWndChannel(GetCurWndIndex());
}

int CRealPlayWidget::GetCurWndIndex() const
{
    return m_pPlayWindowManage->GetCurWnd();
}

int CRealPlayWidget::PlayOriginal(int nChannel)
{
    if (isChannel(nChannel))
        m_bGunBallPending[nChannel] = false; // asked for: no answer changes it now
    printPluginLog(QStringLiteral("CDecodeChannel::PlayOriginal --->nChannel %1").arg(nChannel),
                   "CRealPlayWidget::PlayOriginal");
    CDecodeChannel* channel = GetDecodeChannel(nChannel);
    if (!channel)
        return -1;
    int nWidth = 0, nHeight = 0;
    // -2 while the channel knows no picture size yet.
    if (!channel->GetPictureSize(nWidth, nHeight))
        return -2;
    showOriginalRatio(nChannel, nWidth, nHeight);
    return 0;
}

void CRealPlayWidget::showOriginalRatio(int nChannel, int nWidth, int nHeight)
{
    // Only a channel shown in a cell changes. The size reaches the grid before zoom is left and
    // the aspect mode is set, so the relayout uses the current size.
    const int nWndIndex = GetWndIndexByChannel(nChannel);
    if (nWndIndex < 0)
        return;
    m_nVideoWidth[nChannel] = nWidth;
    m_nVideoHeight[nChannel] = nHeight;
    m_pPlayWindowManage->SetVideoSize(nWndIndex, nWidth, nHeight);
    // OnQuitDigitalZoom is given the cell index, as the grid's quitDigitalZoom signal gives it.
    if (m_bDigitalZoom[nChannel])
        OnQuitDigitalZoom(nWndIndex);
    // No region selection while the picture keeps its ratio.
    m_pPlayWindowManage->setPreviewStatus(nWndIndex, false);
    m_pPlayWindowManage->UpdateWnd(nWndIndex);
    m_pPlayWindowManage->SetAspectMode(nWndIndex, ASPECT_ORIGINAL);
    m_nAspectState[nChannel] = ASPECT_ORIGINAL;
}

// Turns region selection back on, which original ratio had turned off, and stores the stretch
// state only for a channel shown in a cell.
int CRealPlayWidget::PlayStretch(int nChannel)
{
    if (isChannel(nChannel))
        m_bGunBallPending[nChannel] = false;
    if (!GetDecodeChannel(nChannel))
        return -1;
    const int nWndIndex = GetWndIndexByChannel(nChannel);
    if (nWndIndex >= 0) {
        m_pPlayWindowManage->setPreviewStatus(nWndIndex, true);
        m_pPlayWindowManage->UpdateWnd(nWndIndex);
        m_pPlayWindowManage->SetAspectMode(nWndIndex, ASPECT_STRETCH);
        m_nAspectState[nChannel] = ASPECT_STRETCH;
    }
    return 0;
}

void CRealPlayWidget::OnFullScreen()
{
    m_bFullScreen = true;
    // Full screen removes the grid's active-cell marking until OnExitFullScreen restores it.
    m_pPlayWindowManage->ClearActive();
}

void CRealPlayWidget::OnExitFullScreen()
{
    m_bFullScreen = false;
    const int nChannel = GetCurChannel();
    // Leaving full screen shows the scale slider again only for a current channel with the
    // two-lens ability, in a large-cell mode.
    if (isLargeCellMode() && isChannel(nChannel) && m_bTwoLensAbility[nChannel])
        m_pPlayWindowManage->ShowScaleSlider(GetCurWndIndex(), true, 0);
    m_pPlayWindowManage->RefreshActive();
}

void CRealPlayWidget::SetAnalyzeRule(const AnalyzeRuleInfo& rule)
{
    // The rule is stored as clampedToPicture returns it, not as it was given.
    m_rule = clampedToPicture(rule);
}

bool CRealPlayWidget::CanDrawRule()
{
    // Rules are drawn only for channel 0; any other channel returns false without touching a
    // decode channel.
    if (m_rule.Channel != 0)
        return false;
    CDecodeChannel* channel = GetDecodeChannel(0);
    return channel && channel->SetDrawCallback(&CRealPlayWidget::drawRule, this);
}

void CRealPlayWidget::drawRule(int, QPainter* pPainter, quintptr hWnd, void* pUser)
{
    // pUser carries the page that CanDrawRule registered. hWnd is turned back into a widget whose
    // size scales the drawing, and a null painter or an unknown window draws nothing.
    auto* page = static_cast<CRealPlayWidget*>(pUser);
    const QWidget* window = QWidget::find(static_cast<WId>(hWnd));
    if (!pPainter || !window)
        return;
    drawAnalyzeRule(*pPainter, window->size(), page->m_rule);
}

void CRealPlayWidget::SetTheme(const QString& strTheme)
{
    m_pPlayWindowManage->SetTheme(strTheme);
}

void CRealPlayWidget::SetLoginInfo(int nLoginId, bool bIsIPC)
{
    // Only stored here; this code does not read them.
    m_nLoginId = nLoginId;
    m_bIsIPC = bIsIPC;
}
