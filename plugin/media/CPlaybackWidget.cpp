/*
 * Implements the playback page. Each cell can have two decode channels, one for device playback
 * and one for local files, and both are created on first use; the current playback kind decides
 * which set every lookup reads. Calls that only act on a running playback go through
 * existingDecodeChannel, which never creates a channel. Calls that may start something go through
 * GetDecodeChannel, which creates one when needed. Per-cell state lives in fixed arrays indexed by
 * cell and is reset together by PlaybackStop: the device channel shown, the recording and zoom
 * flags, and the single sound cell. The grid's signals for the current cell and for zoom regions
 * are forwarded or handled here.
 */
#include "CPlaybackWidget.h"

#include <QHBoxLayout>

#include "CDecodeChannel.h"
#include "CPlayWindowManage.h"
#include "ExclusiveSound.h"
#include "RecordNames.h"
#include "plugin/base/LightWeightLog.h"

namespace {

// The split code that ChangeSplit turns into four cells; every other code gives one cell.
constexpr int kFourWindowsCode = 1;

} // namespace

CPlaybackWidget::CPlaybackWidget(QWidget* parent)
    : QWidget(parent, Qt::FramelessWindowHint | Qt::CustomizeWindowHint),
      m_pPlayWindowManage(new CPlayWindowManage(this))
{
    // -1 marks a cell that shows no device channel; PlaybackStop writes it back when a cell ends.
    m_nCellChannel.fill(-1);
    setMouseTracking(true);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_pPlayWindowManage);

    CPlayWindowManage* grid = m_pPlayWindowManage;
    // The grid's current-cell signal is re-emitted unchanged, so listeners of the page see every
    // change the grid reports.
    connect(grid, &CPlayWindowManage::curWndIndexSig, this, &CPlaybackWidget::curWndIndexSig);
    // A rectangle dragged over a cell reaches OnDigitalZoom, which hands its corners to that
    // cell's channel.
    connect(grid, &CPlayWindowManage::DigitalZoomSig, this, &CPlaybackWidget::OnDigitalZoom);
    connect(grid, &CPlayWindowManage::quitDigitalZoom, this, &CPlaybackWidget::OnQuitDigitalZoom);
    // The page starts with one cell, and ChangeSplit can widen it to four.
    grid->SetWindowCount(1);
}

CPlaybackWidget::~CPlaybackWidget()
{
    // exchange takes each pointer and leaves null in its slot before the channel is closed and
    // deleted, so a later load of that slot finds no channel.
    for (ChannelSet* set : {&m_deviceChannels, &m_fileChannels}) {
        for (auto& slot : *set) {
            if (CDecodeChannel* channel = slot.exchange(nullptr)) {
                channel->Close();
                delete channel;
            }
        }
    }
}

CDecodeChannel* CPlaybackWidget::existingDecodeChannel(int nWndIndex) const
{
    if (!isCell(nWndIndex))
        return nullptr;
    // The playback kind picks the set, so after SetPlaybackType changes the kind, the other set's
    // channels stay alive but are not reached here.
    const ChannelSet& set = isLocalFile() ? m_fileChannels : m_deviceChannels;
    return set[nWndIndex].load();
}

CDecodeChannel* CPlaybackWidget::GetDecodeChannel(int nWndIndex)
{
    if (!isCell(nWndIndex))
        return nullptr;
    // A new channel is made only when the current set has none for the cell; e.g. cell 2 gets port
    // 64 + 2 = 66 in device playback and port 128 + 2 = 130 for local files.
    if (CDecodeChannel* channel = existingDecodeChannel(nWndIndex))
        return channel;
    // Only the GUI thread creates channels; device threads merely read the device set.
    auto* channel =
        new CDecodeChannel((isLocalFile() ? FILE_PORT_BASE : DEVICE_PORT_BASE) + nWndIndex);
    (isLocalFile() ? m_fileChannels : m_deviceChannels)[nWndIndex] = channel;
    return channel;
}

void CPlaybackWidget::SetPlaybackType(int nKind)
{
    m_nPlaybackKind = nKind;
    // Changing the kind makes cell 0 current again and reports it through curWndIndexSig, even
    // when it already was current.
    SetSelectWnd(0);
}

int CPlaybackWidget::ChangeSplit(int nCode)
{
    // e.g. code 1 gives 4 cells, and code 0 or 2 gives 1.
    m_pPlayWindowManage->SetWindowCount(nCode == kFourWindowsCode ? 4 : 1);
    update();
    return 0;
}

void CPlaybackWidget::SetPlaybackChannel(int nChannel, int nWndIndex)
{
    if (isCell(nWndIndex))
        m_nCellChannel[nWndIndex] = nChannel;
}

int CPlaybackWidget::SetPlaybackTime(int nWndIndex, const QString& strBegin, const QString& strEnd)
{
    CDecodeChannel* channel = GetDecodeChannel(nWndIndex);
    // Creates the cell's channel if it had none; a cell index outside 0 to 3 returns 0 without any
    // call.
    return channel ? channel->SetPlaybackTime(strBegin, strEnd) : 0;
}

int CPlaybackWidget::PlaybackPlay(int nStreamType, int nWndIndex)
{
    // -1 stands for the grid's current cell, which can be any of its 64 cells; one above 3 finds
    // no channel and returns -1.
    if (nWndIndex == -1)
        nWndIndex = m_pPlayWindowManage->GetCurWnd();
    CDecodeChannel* channel = GetDecodeChannel(nWndIndex);
    if (!channel)
        return -1;
    // The channel is bound to the cell's native render window before it is started.
    channel->SetWindow(m_pPlayWindowManage->GetWndId(nWndIndex));
    if (isLocalFile()) {
        if (!channel->StartPlayback(true))
            return -2;
    } else {
        if (!channel->Open(nStreamType))
            return -2;
        // A stream the device would feed into a port that never plays is closed again.
        if (!channel->StartPlayback(false)) {
            channel->Close();
            return -2;
        }
    }
    // The grid marks the cell as previewing only after a start that succeeded.
    m_pPlayWindowManage->setPreviewStatus(nWndIndex, true);
    return 0;
}

int CPlaybackWidget::BeginLocalPlay(int nWndIndex, const QByteArray& fileName,
                                    PICTOR_FileEndCallback endCallback, void* pUser)
{
    CDecodeChannel* channel = GetDecodeChannel(nWndIndex);
    if (!channel)
        return 0;
    // The channel's success becomes 1 and failure 0; an index outside 0 to 3 also gives 0.
    return channel->BeginLocalPlay(fileName, endCallback, pUser) ? 1 : 0;
}

int CPlaybackWidget::InputData(int nWndIndex, const unsigned char* pData, int nLength)
{
    // Device playback feeds the device set whatever kind the page shows now.
    CDecodeChannel* channel = isCell(nWndIndex) ? m_deviceChannels[nWndIndex].load() : nullptr;
    if (!channel)
        return -1;
    channel->InputData(pData, nLength);
    return 0;
}

int CPlaybackWidget::PlaybackStop(int nWndIndex)
{
    CDecodeChannel* channel = existingDecodeChannel(nWndIndex);
    if (!channel)
        return -1;
    // Recording ends first, while the stream still runs. The flag then takes the channel's real
    // state, so a stop that fails to end it leaves the flag set.
    if (m_bRecording[nWndIndex]) {
        channel->StopRecord();
        m_bRecording[nWndIndex] = channel->IsRecording();
    }
    // The sound cell is released only when the channel confirms that its sound was closed.
    if (m_nSoundWnd == nWndIndex && channel->CloseSound())
        m_nSoundWnd = -1;
    // The zoom region is cleared and the grid's region selection cancelled before playback stops.
    channel->SetDisplayRegion(0, 0, 0, 0, false);
    m_pPlayWindowManage->CancelSelect(nWndIndex, false);
    m_nCellChannel[nWndIndex] = -1;
    channel->StopPlayback();
    // A local file is also ended at file level after its playback stops.
    if (isLocalFile())
        channel->StopLocalPlay();
    m_bDigitalZoom[nWndIndex] = false;
    // The channel is closed but kept in its set, so the next play on this cell reuses the same
    // object.
    channel->Close();
    m_pPlayWindowManage->setPreviewStatus(nWndIndex, false);
    update();
    return 0;
}

int CPlaybackWidget::PlaybackControl(int nWndIndex, int nCommand)
{
    CDecodeChannel* channel = existingDecodeChannel(nWndIndex);
    // Play commands never create a channel: a cell without one returns -1.
    return channel ? channel->PlayControl(nCommand) : -1;
}

int CPlaybackWidget::SetPlayPos(int nWndIndex, float fPos)
{
    CDecodeChannel* channel = existingDecodeChannel(nWndIndex);
    return channel ? channel->SetPlayPos(fPos) : 0;
}

float CPlaybackWidget::GetPlayPos(int nWndIndex)
{
    CDecodeChannel* channel = existingDecodeChannel(nWndIndex);
    if (!channel)
        return 0.0f;
    // Local files report their file position. Device playback passes the playback kind along; e.g.
    // KIND_TIME makes the position seconds of the day.
    return isLocalFile() ? channel->GetFilePos() : channel->GetPlayPos(m_nPlaybackKind);
}

int CPlaybackWidget::GetPlayTimeByPos(int nWndIndex, int nPermille)
{
    CDecodeChannel* channel = existingDecodeChannel(nWndIndex);
    return channel ? channel->GetPlayTimeByPos(nPermille) : 0;
}

int CPlaybackWidget::GetPlayStatus(int nWndIndex) const
{
    const CDecodeChannel* channel = existingDecodeChannel(nWndIndex);
    return channel ? channel->GetPlayState() : -1;
}

bool CPlaybackWidget::QueryPlaybackState(int nWndIndex)
{
    CDecodeChannel* channel = existingDecodeChannel(nWndIndex);
    return channel && channel->QueryPlayState();
}

void CPlaybackWidget::GetPlaybackBufState(int nWndIndex, int& nBufValue, int& nYuvValue)
{
    // Without a channel both outputs keep whatever the caller put in them.
    if (CDecodeChannel* channel = existingDecodeChannel(nWndIndex)) {
        nBufValue = channel->GetBufValue();
        nYuvValue = channel->GetYuvBufValue();
    }
}

QString CPlaybackWidget::cellFileName(int nWndIndex, const char* szFolder,
                                      const char* szSuffix) const
{
    // Local files have no device channel, so their names use the fixed prefix Local. Device
    // playback names files by the channel stored for the cell by SetPlaybackChannel.
    const QString prefix = isLocalFile() ? QStringLiteral("Local")
                                         : RecordNames::channelPrefix(m_nCellChannel[nWndIndex]);
    return RecordNames::timedName(szFolder, prefix, QLatin1String(szSuffix));
}

QString CPlaybackWidget::mp4RecordName(int nWndIndex, const char* szRecPath) const
{
    // MP4 files as the live view writes them, from the frames as they come, whatever the
    // record type; a local file's port gets no stream to record from, and the empty name is
    // refused.
    return isLocalFile() ? QString() : cellFileName(nWndIndex, szRecPath, "h265");
}

int CPlaybackWidget::CapturePicture(int nWndIndex, const char* szCapPath)
{
    CDecodeChannel* channel = existingDecodeChannel(nWndIndex);
    if (!channel)
        return -1;
    // Always a BMP, whatever image type the settings ask for.
    const QString fileName = cellFileName(nWndIndex, szCapPath, "bmp");
    return channel->CapturePicture(fileName.toLocal8Bit(), PICTOR_CAPTURE_BMP) ? 0 : -2;
}

int CPlaybackWidget::Record(int nWndIndex, int nRecordType, bool bOn, const char* szRecPath)
{
    CDecodeChannel* channel = existingDecodeChannel(nWndIndex);
    if (!channel)
        return 0;
    if (bOn) {
        // A second start on a cell that is already recording calls nothing and returns 0.
        if (m_bRecording[nWndIndex])
            return 0;
        // Other record types have no file format here: the empty name is refused.
        QString fileName;
        // A channel that records MP4 takes the MP4 name whatever nRecordType is. Otherwise the
        // type picks AVI or block files, and e.g. type 1 leaves the name empty.
        if (channel->RecordsMp4())
            fileName = mp4RecordName(nWndIndex, szRecPath);
        else if (nRecordType == RECORD_AVI)
            fileName = cellFileName(nWndIndex, szRecPath, "avi");
        else if (nRecordType == RECORD_BLOCKS)
            fileName = cellFileName(nWndIndex, szRecPath, "h265x");
        // Every type except RECORD_AVI reaches the recorder as RECORD_BLOCKS.
        const int nRecorderType = nRecordType == RECORD_AVI ? RECORD_AVI : RECORD_BLOCKS;
        const int nResult = channel->StartRecord(fileName.toLocal8Bit(), nRecorderType);
        // Any non-zero result from the start counts as recording.
        m_bRecording[nWndIndex] = nResult != 0;
        return nResult;
    }
    // Stopping a cell that is not recording returns 0 without touching the channel.
    if (!m_bRecording[nWndIndex])
        return 0;
    const int nResult = channel->StopRecord();
    m_bRecording[nWndIndex] = channel->IsRecording(); // a failed stop may still have ended it
    return nResult;
}

int CPlaybackWidget::SetAudio(int nWndIndex, bool bOn)
{
    // switchExclusiveSound keeps m_nSoundWnd as the one cell with sound. Its lookup only finds
    // existing channels, so switching audio never creates one.
    return switchExclusiveSound(m_nSoundWnd, nWndIndex, bOn,
                                [this](int nCell) { return existingDecodeChannel(nCell); });
}

int CPlaybackWidget::PlaybackDigitalZoom(int nWndIndex)
{
    CDecodeChannel* channel = existingDecodeChannel(nWndIndex);
    // A cell that has no channel, or whose channel is stopped, returns -1 with the selection left
    // unchanged.
    if (!channel || channel->GetPlayState() == CDecodeChannel::PLAY_STOPPED)
        return -1;
    // The cell is made current first, so the grid's toggle acts on this cell.
    if (nWndIndex != m_pPlayWindowManage->GetCurWnd())
        SetSelectWnd(nWndIndex);
    m_pPlayWindowManage->ToggleSelect();
    // The grid's state after the toggle sets the flag; leaving selection also restores the whole
    // picture.
    if (m_pPlayWindowManage->IsSelecting()) {
        m_bDigitalZoom[nWndIndex] = true;
    } else {
        channel->SetDisplayRegion(0, 0, 0, 0, false);
        m_bDigitalZoom[nWndIndex] = false;
    }
    return 0;
}

void CPlaybackWidget::OnDigitalZoom(QPoint start, QPoint end, int nWndIndex)
{
    // The corners come from the grid in 1/8192 of the picture.
    if (CDecodeChannel* channel = existingDecodeChannel(nWndIndex))
        channel->SetDisplayRegion(start.x(), start.y(), end.x(), end.y(), true);
}

void CPlaybackWidget::OnQuitDigitalZoom(int nWndIndex)
{
    printPluginLog(QStringLiteral("OnQuitDigitalZoom index :%1").arg(nWndIndex),
                   "CPlaybackWidget::OnQuitDigitalZoom");
    CDecodeChannel* channel = existingDecodeChannel(nWndIndex);
    if (!channel)
        return;
    // The whole picture is shown again, and the flag is cleared only when the cell has a channel.
    channel->SetDisplayRegion(0, 0, 0, 0, false);
    m_bDigitalZoom[nWndIndex] = false;
}

bool CPlaybackWidget::IsRecording(int nWndIndex) const
{
    return isCell(nWndIndex) && m_bRecording[nWndIndex];
}

bool CPlaybackWidget::IsDigitalZoom(int nWndIndex) const
{
    return isCell(nWndIndex) && m_bDigitalZoom[nWndIndex];
}

bool CPlaybackWidget::IsAudioOpen(int nWndIndex) const
{
    return isCell(nWndIndex) && nWndIndex == m_nSoundWnd;
}

int CPlaybackWidget::GetWndChannel(int nWndIndex) const
{
    return isCell(nWndIndex) ? m_nCellChannel[nWndIndex] : -1;
}

int CPlaybackWidget::GetWndIndexByChannel(int nChannel) const
{
    // Returns the first cell showing the channel, or -1 when no cell shows it.
    for (int i = 0; i < MAX_WND; ++i) {
        if (m_nCellChannel[i] == nChannel)
            return i;
    }
    return -1;
}

int CPlaybackWidget::GetCurChannel() const
{
    return GetWndChannel(GetCurWndIndex());
}

int CPlaybackWidget::GetCurWndIndex() const
{
    return m_pPlayWindowManage->GetCurWnd();
}

void CPlaybackWidget::SetSelectWnd(int nWndIndex)
{
    // Indexes outside 0 to 3 are ignored, and nothing is emitted for them.
    if (!isCell(nWndIndex))
        return;
    // The grid reports a change of the current cell itself.
    if (nWndIndex == m_pPlayWindowManage->GetCurWnd())
        emit curWndIndexSig(nWndIndex);
    else
        m_pPlayWindowManage->onCurWndIndexChange(nWndIndex);
}

void CPlaybackWidget::SetTheme(const QString& strTheme)
{
    m_pPlayWindowManage->SetTheme(strTheme);
}

void CPlaybackWidget::SetBackImage(const QString& strPath)
{
    m_pPlayWindowManage->SetBackImage(strPath);
}

bool CPlaybackWidget::ChangeFileFormat(const QByteArray& srcFileName, const QByteArray& dstFileName,
                                       int nType, PICTOR_ConvertPosCallback posCallback,
                                       void* pUser)
{
    // The conversion runs on its own thread and uses no port: any channel starts it.
    CDecodeChannel* channel = GetDecodeChannel(0);
    // GetDecodeChannel(0) creates cell 0's channel of the current kind when needed, so a channel
    // is always at hand here.
    return channel->ChangeFileFormat(srcFileName, dstFileName, nType, posCallback, pUser);
}
