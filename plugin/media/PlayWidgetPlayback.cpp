// The forwarding operations through which the command dispatcher reaches the playback page.
#include "CPlaybackWidget.h"
#include "PlayWidget.h"

void PlayWidget::SetPlaybackType(int nKind)
{
    m_pPlayback->SetPlaybackType(nKind);
}

int PlayWidget::ChangePlaybackSplit(int nCode)
{
    // Not gated by the current page: the playback page's split changes even while another page is
    // shown.
    return m_pPlayback->ChangeSplit(nCode);
}

int PlayWidget::SetPlaybackTime(int nWndIndex, const QString& strBegin, const QString& strEnd)
{
    return m_pPlayback->SetPlaybackTime(nWndIndex, strBegin, strEnd);
}

void PlayWidget::SetPlaybackChannel(int nChannel, int nWndIndex)
{
    // While another page is current the call is dropped without any result.
    if (m_nCurPageIndex == PAGE_PLAYBACK)
        m_pPlayback->SetPlaybackChannel(nChannel, nWndIndex);
}

void PlayWidget::SetSelectWnd(int nWndIndex)
{
    // The page reports the cell through its curWndIndexSig, which becomes ours for page 1.
    if (m_nCurPageIndex == PAGE_PLAYBACK)
        m_pPlayback->SetSelectWnd(nWndIndex);
}

int PlayWidget::BeginLocalPlay(int nWndIndex, const QByteArray& fileName,
                               PICTOR_FileEndCallback endCallback, void* pUser)
{
    // The end callback and pUser are handed to the playback page as given.
    return m_pPlayback->BeginLocalPlay(nWndIndex, fileName, endCallback, pUser);
}

int PlayWidget::PlaybackPlay(int nStreamType, int /*nUnused*/, int nWndIndex)
{
    // The middle argument is dropped; the playback page gets only the stream type and the cell.
    return m_pPlayback->PlaybackPlay(nStreamType, nWndIndex);
}

int PlayWidget::PlaybackStop(int nWndIndex)
{
    return m_pPlayback->PlaybackStop(nWndIndex);
}

int PlayWidget::PlaybackControl(int nWndIndex, int nCommand)
{
    return m_pPlayback->PlaybackControl(nWndIndex, nCommand);
}

int PlayWidget::SetPlayPos(int nWndIndex, float fPos)
{
    return m_pPlayback->SetPlayPos(nWndIndex, fPos);
}

float PlayWidget::GetPlayPos(int nWndIndex)
{
    return m_pPlayback->GetPlayPos(nWndIndex);
}

int PlayWidget::GetPlayTimeByPos(int nWndIndex, int nPermille)
{
    return m_pPlayback->GetPlayTimeByPos(nWndIndex, nPermille);
}

int PlayWidget::PlaybackRecord(int nWndIndex, int /*nUnused*/, bool bOn)
{
    // Reread first so the record type and folder are those in ClientCfg.ini now, not those loaded
    // when the window was built.
    LoadLocalInfo(m_localInfo, QString());
    // RecPath is passed as the char array inside m_localInfo, which copyText has zero-terminated.
    return m_pPlayback->Record(nWndIndex, m_localInfo.RecordType, bOn, m_localInfo.RecPath);
}

bool PlayWidget::IsPlaybackRecording(int nWndIndex) const
{
    return m_pPlayback->IsRecording(nWndIndex);
}

void PlayWidget::GetPlaybackWndState(int nWndIndex, bool& bRecording, bool& bDigitalZoom,
                                     bool& bAudio) const
{
    // Three separate queries of the same cell fill the three outputs.
    bRecording = m_pPlayback->IsRecording(nWndIndex);
    bDigitalZoom = m_pPlayback->IsDigitalZoom(nWndIndex);
    bAudio = m_pPlayback->IsAudioOpen(nWndIndex);
}

void PlayWidget::GetPlaybackBufState(int nWndIndex, int& nBufValue, int& nYuvValue)
{
    m_pPlayback->GetPlaybackBufState(nWndIndex, nBufValue, nYuvValue);
}

bool PlayWidget::QueryPlaybackState(int nWndIndex)
{
    return m_pPlayback->QueryPlaybackState(nWndIndex);
}

int PlayWidget::PlaybackDigitalZoom(int nWndIndex)
{
    return m_pPlayback->PlaybackDigitalZoom(nWndIndex);
}

void PlayWidget::SetPlaybackBackImage(const QString& strPath)
{
    m_pPlayback->SetBackImage(strPath);
}

bool PlayWidget::ChangeFileFormat(const QByteArray& srcFileName, const QByteArray& dstFileName,
                                  int nType, PICTOR_ConvertPosCallback posCallback, void* pUser)
{
    return m_pPlayback->ChangeFileFormat(srcFileName, dstFileName, nType, posCallback, pUser);
}
