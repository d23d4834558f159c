#pragma once

#include <array>
#include <atomic>

#include <QPoint>
#include <QWidget>

#include "platform/pictor/Pictor.h"

class CDecodeChannel;
class CPlayWindowManage;

// Page 1 of the plug-in window: playback of device recordings (streamed by the device) or of
// local record files in up to 4 cells. Each cell has two decode channels, one for device
// playback on port 64 + cell and one for local files on port 128 + cell; the playback kind
// decides which one a cell uses. The page keeps per cell the device channel it plays, its
// recording and digital-zoom flags, and the one cell whose sound is on.
//
// GUI thread, except InputData, which device-library threads call.
class CPlaybackWidget : public QWidget
{
    Q_OBJECT

public:
    static constexpr int MAX_WND = 4;
    static constexpr int DEVICE_PORT_BASE = 64;
    static constexpr int FILE_PORT_BASE = 128;
    // Playback kinds: local files; any other value is device playback, of which
    // KIND_TIME counts positions as seconds of the day.
    enum { KIND_LOCAL_FILE = 0, KIND_TIME = 2 };
    // Record types of the local settings.
    enum { RECORD_BLOCKS = 0, RECORD_AVI = 2 };

    explicit CPlaybackWidget(QWidget* parent = nullptr);
    ~CPlaybackWidget() override;

    void SetPlaybackType(int nKind);
    int GetPlaybackType() const { return m_nPlaybackKind; }
    // Code 1 lays out 4 windows, any other code 1 window.
    int ChangeSplit(int nCode);
    void SetPlaybackChannel(int nChannel, int nWndIndex);
    int SetPlaybackTime(int nWndIndex, const QString& strBegin, const QString& strEnd);

    // Starts the cell (-1: the current cell): device playback opens a stream of the stream
    // type; a local file must have been opened with BeginLocalPlay. 0 playing, -1 no decode
    // channel, -2 the stream could not be opened or started.
    int PlaybackPlay(int nStreamType, int nWndIndex);
    // 1 when the file was opened and its end callback set, else 0.
    int BeginLocalPlay(int nWndIndex, const QByteArray& fileName,
                       PICTOR_FileEndCallback endCallback, void* pUser);
    // A block of device playback for the cell; -1 when the cell has no device decode channel.
    int InputData(int nWndIndex, const unsigned char* pData, int nLength);
    // Ends recording, sound, zoom and playback of the cell and closes its decode channel.
    int PlaybackStop(int nWndIndex);

    // Play commands of CDecodeChannel::PlayControl; the play state afterwards, -1 without a
    // decode channel.
    int PlaybackControl(int nWndIndex, int nCommand);
    int SetPlayPos(int nWndIndex, float fPos);
    // Local files: the file position 0 to 1; device playback: see CDecodeChannel::GetPlayPos.
    float GetPlayPos(int nWndIndex);
    int GetPlayTimeByPos(int nWndIndex, int nPermille);
    // The decode channel's play state, -1 without one.
    int GetPlayStatus(int nWndIndex) const;
    bool QueryPlaybackState(int nWndIndex);
    // Bytes waiting in the stream and pictures waiting for the window; nothing written without
    // a decode channel.
    void GetPlaybackBufState(int nWndIndex, int& nBufValue, int& nYuvValue);

    // 0 written, -1 no decode channel, -2 the picture could not be taken or written.
    int CapturePicture(int nWndIndex, const char* szCapPath);
    // The start or stop call's result (non-zero success); 0 when nothing was called. Under OEM
    // codes 1 and 2 device playback is recorded into MP4 files like the live view, whatever
    // the record type, and a local file not at all.
    int Record(int nWndIndex, int nRecordType, bool bOn, const char* szRecPath);
    // 0 done, -1 no decode channel, -2 the decoding library refused.
    int SetAudio(int nWndIndex, bool bOn);
    // Toggles region selection on the cell, which becomes the current one (the region is drawn
    // there); -1 when it does not play.
    int PlaybackDigitalZoom(int nWndIndex);

    bool IsRecording(int nWndIndex) const;
    bool IsDigitalZoom(int nWndIndex) const;
    bool IsAudioOpen(int nWndIndex) const;
    int GetWndChannel(int nWndIndex) const;
    int GetWndIndexByChannel(int nChannel) const;
    int GetCurChannel() const;
    int GetCurWndIndex() const;
    // Makes the cell current and reports it with curWndIndexSig, also when it already was.
    void SetSelectWnd(int nWndIndex);
    void SetTheme(const QString& strTheme);
    // Background picture of cell 0; an empty path clears it.
    void SetBackImage(const QString& strPath);

    // Converts a file the decoding library plays into an AVI file (type 2 only).
    bool ChangeFileFormat(const QByteArray& srcFileName, const QByteArray& dstFileName, int nType,
                          PICTOR_ConvertPosCallback posCallback, void* pUser);

    CPlayWindowManage* GetPlayWindowManage() const { return m_pPlayWindowManage; }

signals:
    void curWndIndexSig(int nIndex);

public slots:
    void OnDigitalZoom(QPoint start, QPoint end, int nWndIndex);
    void OnQuitDigitalZoom(int nWndIndex);

private:
    using ChannelSet = std::array<std::atomic<CDecodeChannel*>, MAX_WND>;

    static bool isCell(int nWndIndex) { return nWndIndex >= 0 && nWndIndex < MAX_WND; }
    bool isLocalFile() const { return m_nPlaybackKind == KIND_LOCAL_FILE; }
    // The cell's decode channel for the current playback kind, created on first use.
    CDecodeChannel* GetDecodeChannel(int nWndIndex);
    CDecodeChannel* existingDecodeChannel(int nWndIndex) const;
    // "<folder>/<channel + 1, two digits>_<time>.<suffix>" for device playback,
    // "<folder>/Local_<time>.<suffix>" for local files.
    QString cellFileName(int nWndIndex, const char* szFolder, const char* szSuffix) const;
    // The name of a recording that the decode channel writes as MP4 files (OEM codes 1 and 2).
    QString mp4RecordName(int nWndIndex, const char* szRecPath) const;

    CPlayWindowManage* m_pPlayWindowManage;
    ChannelSet m_deviceChannels{};
    ChannelSet m_fileChannels{};
    std::array<int, MAX_WND> m_nCellChannel;
    std::array<bool, MAX_WND> m_bDigitalZoom{};
    std::array<bool, MAX_WND> m_bRecording{};
    int m_nSoundWnd = -1;
    int m_nPlaybackKind = KIND_LOCAL_FILE;
};
