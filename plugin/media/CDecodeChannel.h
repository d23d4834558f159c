#pragma once

#include <memory>

#include <QByteArray>
#include <QString>

#include "platform/pictor/Pictor.h"

class CChannelRecorder;
class QPainter;
struct OSTREL_FRAME_INFO;

// The overlay drawer a page hands to SetDrawCallback: called on the GUI thread after each picture
// drawn, with value 0, a painter active on the window's widget (the picture fills it), the
// channel's window and the drawer's user value.
using DecodeDrawer = void (*)(int nValue, QPainter* painter, quintptr hWnd, void* pUser);

// One port of the decoding library bound to one native window. The pages create one channel per
// port and call it on the GUI thread; the device library's callback threads call InputData on the
// same object. Results are the library's (non-zero success) unless a method says otherwise.
// File names are 8-bit text in the local code page; "\" separates folders as well as "/".
class CDecodeChannel
{
public:
    // Play states.
    enum {
        PLAY_NORMAL = 0,
        PLAY_STOPPED = 1,
        PLAY_PAUSE = 2,
        PLAY_SLOW_1 = 16, // to 19: 1/2 to 1/16 speed
        PLAY_SLOW_4 = 19,
        PLAY_FAST_1 = 32, // to 35: 2 to 16 times
        PLAY_FAST_4 = 35,
        PLAY_STEP_FORWARD = 48,
        PLAY_STEP_BACK = 49,
    };
    // SetColor types.
    enum { COLOR_BRIGHTNESS = 0, COLOR_CONTRAST, COLOR_SATURATION, COLOR_HUE, COLOR_ALL };
    // GetPlayPos kind that gives seconds of the day.
    enum { POS_SECONDS_OF_DAY = 2 };

    // Under OEM codes 1 and 2 the channel runs its own conversion thread for recordings.
    explicit CDecodeChannel(int nPort);
    // Closes the port when the channel still holds it open; ends a running MP4 recording and
    // finishes its files.
    ~CDecodeChannel();
    CDecodeChannel(const CDecodeChannel&) = delete;
    CDecodeChannel& operator=(const CDecodeChannel&) = delete;

    int GetPort() const { return m_nPort; }
    // The window the port draws into; set before StartPreview or StartPlayback.
    void SetWindow(quintptr hWnd) { m_hWnd = hWnd; }
    quintptr GetWindow() const { return m_hWnd; }
    int GetPlayState() const { return m_nPlayState; }
    bool IsOpened() const { return m_bOpened; }

    // Streams: stream type 1 (extra stream) gets a 2048000-byte buffer, any other 4096000.
    int Open(int nStreamType);
    int Close();
    // Device data: a live block with the device library's frame record `pFrameInfo`, or a
    // chunk of a stream without them (playback, snapshot stream, colour setting), which the MP4
    // recordings cut into blocks themselves.
    int InputData(const unsigned char* pData, int nLength,
                  const OSTREL_FRAME_INFO* pFrameInfo = nullptr);

    int StartPreview();
    int StartPlayback(bool bLocalFile);
    int StopPreview();
    int StopPlayback();
    int BeginLocalPlay(const QByteArray& fileName, PICTOR_FileEndCallback endCallback, void* pUser);
    int StopLocalPlay();

    // Returns the play state after the command.
    int PlayControl(int nCommand);
    int SetPlayPos(float fPos);
    float GetFilePos();
    // Texts "yyyy-MM-dd hh:mm:ss"; 0 (and nothing kept) when either does not read so.
    int SetPlaybackTime(const QString& strBegin, const QString& strEnd);
    // Kind POS_SECONDS_OF_DAY: the shown picture's seconds of the day; any other kind: its place
    // in the playback time range, 0 to 1. 0 when stopped or without a time in the range.
    float GetPlayPos(int nKind);
    // Seconds into the playback time range at `nPermille` of it; 0 when stopped or without a
    // time in the range.
    int GetPlayTimeByPos(int nPermille);

    // Colours 0 to 128; a value outside that changes nothing and gives 0.
    int SetColor(int nType, int nValue);
    int GetColor(int& nBrightness, int& nContrast, int& nSaturation, int& nHue);
    // In 1/8192 of the picture; only while playing (state 0).
    int SetDisplayRegion(const PICTOR_RECT* pRect, bool bEnable);
    bool SetDisplayRegion(int nLeft, int nTop, int nRight, int nBottom, bool bEnable);
    int OpenSound();
    int CloseSound();
    int SetDrawCallback(DecodeDrawer drawer, void* pUser);

    int SetVideoMode(int nPort, int nMode);
    int GetPictureSize(int& nWidth, int& nHeight);
    bool QueryPlayState();
    int GetYuvBufValue();
    int GetBufValue();

    // Kind 0 a BMP file, 1 a JPEG file; true when the picture was taken and the file written.
    bool CapturePicture(const QByteArray& fileName, int nKind);

    // Only a playing channel starts a recording. OEM code 0: the decoding library records
    // ("Info/RecordType" 0 ".h265x", 2 ".avi"). OEM codes 1 and 2: MP4 files beside the name,
    // from a ".h265" name as the frames come, from a ".h264" name after the fact (see
    // CChannelRecorder), of what comes through InputData; `nType` is not used there.
    int StartRecord(const QByteArray& fileName, int nType);
    // Whether recordings are MP4 files of the device's data (OEM codes 1 and 2).
    bool RecordsMp4() const { return m_pRecorder != nullptr; }
    // 0 also when the recording could not be written whole: it ended at the failed write, and
    // the file keeps only what plays.
    int StopRecord();
    bool IsRecording() const;

    // Type 2 (AVI) only; true when the conversion started.
    bool ChangeFileFormat(const QByteArray& srcFileName, const QByteArray& dstFileName, int nType,
                          PICTOR_ConvertPosCallback posCallback, void* pUser);

private:
    // A date and time as the playback range keeps it.
    struct PlaybackTime {
        quint16 wYear = 0;
        quint16 wMonth = 0;
        quint16 wDayOfWeek = 0;
        quint16 wDay = 0;
        quint16 wHour = 0;
        quint16 wMinute = 0;
        quint16 wSecond = 0;
        quint16 wMilliseconds = 0;
    };

    static void DrawCallback(int nValue, QPainter* painter, void* pUser);
    static bool ReadPlaybackTime(const QString& text, PlaybackTime& time);
    static qint64 SecondsOf(const PlaybackTime& time);
    bool IsSteppingOrScaled() const;
    int Stop(const char* functionName);
    int ApplyControl(int nCommand);
    // The shown picture's time in seconds since 1970 when it lies in the playback range;
    // 0 otherwise (also when stopped).
    qint64 CurrentTimeInRange();

    const int m_nPort;
    int m_nOemCode = 0;
    bool m_bOpened = false;
    bool m_bFileOpened = false;
    bool m_bRecording = false; // the decoding library records (OEM code 0)
    quintptr m_hWnd = 0;
    int m_nPlayState = PLAY_STOPPED;
    PlaybackTime m_beginTime;
    PlaybackTime m_endTime;
    int m_nBrightness = 64;
    int m_nContrast = 64;
    int m_nSaturation = 64;
    int m_nHue = 64;
    DecodeDrawer m_pDrawer = nullptr;
    void* m_pDrawerUser = nullptr;
    std::unique_ptr<CChannelRecorder> m_pRecorder; // OEM codes 1 and 2
};
