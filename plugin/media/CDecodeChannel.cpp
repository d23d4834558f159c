/*
 * Wraps one port of the PICTOR decoding library: stream or file opening, preview and playback,
 * play controls, colour, display region, snapshots and recording. m_nPlayState holds the last
 * successful play command and gates several calls; for example, StartRecord refuses while the
 * channel is stopped. Under OEM codes 1 and 2, a CChannelRecorder receives each block that
 * InputData passes on, and it takes over StartRecord, StopRecord and IsRecording; otherwise the
 * library records and m_bRecording follows it. Playback positions compare the library's current
 * frame time with the begin and end times stored by SetPlaybackTime.
 */
#include "CDecodeChannel.h"

#include <cstdio>
#include <vector>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "CChannelRecorder.h"
#include "SnapshotWriter.h"
#include "plugin/base/CDataCenter.h"
#include "plugin/base/LightWeightLog.h"

namespace {

// Only this stream type opens with kExtraStreamBuffer; every other type gets kMainStreamBuffer.
constexpr int kExtraStream = 1;
constexpr int kExtraStreamBuffer = 2048000;
constexpr int kMainStreamBuffer = 4096000;
constexpr int kPreviewDisplayPictures = 8;
constexpr int kYuvBufferKind = PICTOR_BUF_PENDING_PICTURES;
constexpr size_t kBmpBufferSize = 36000054;  // 3000 x 3000 x 4 + 54
constexpr size_t kI420BufferSize = 18000000; // 4000 x 3000 x 1.5
// SetColor refuses values outside this inclusive range, but only for colour types from
// COLOR_BRIGHTNESS to COLOR_ALL.
constexpr int kMinColor = 0;
constexpr int kMaxColor = 128;

// Inclusive at both ends, so inRange(128, 0, 128) is true.
bool inRange(int value, int low, int high)
{
    return value >= low && value <= high;
}

// A file name as the decoding library takes it.
QByteArray libraryFileName(const QByteArray& fileName)
{
    return QFile::encodeName(Snapshot::localPath(fileName));
}

} // namespace

CDecodeChannel::CDecodeChannel(int nPort) : m_nPort(nPort)
{
    printPluginLog(QStringLiteral("port %1").arg(nPort), "CDecodeChannel::CDecodeChannel");
    m_nOemCode = CDataCenter::getInstance()->oemCode();
    // m_pRecorder is made only here, so for any other OEM code it stays null for the channel's
    // life and the library records.
    if (m_nOemCode == 1 || m_nOemCode == 2)
        m_pRecorder = std::make_unique<CChannelRecorder>(nPort);
}

CDecodeChannel::~CDecodeChannel()
{
    // The recorder goes first, so its running recording is ended and its files finished while the
    // port is still open.
    m_pRecorder.reset();
    // A page may drop a channel without closing it (the colour page stops its preview and makes
    // a new channel on the same port): the port is closed here so that the next one can open.
    if (m_bOpened)
        PICTOR_CloseStream(m_nPort);
    if (m_bFileOpened)
        PICTOR_CloseFile(m_nPort);
}

int CDecodeChannel::Open(int nStreamType)
{
    // A second open reports success without asking the library again.
    if (m_bOpened)
        return 1;
    const unsigned char header = 0;
    const int size = nStreamType == kExtraStream ? kExtraStreamBuffer : kMainStreamBuffer;
    // Opens with a one-byte zero header and a buffer sized by stream type; type 1 gets 2048000
    // bytes. Non-zero means opened.
    const int res = PICTOR_OpenStream(m_nPort, &header, 1, size);
    if (res)
        m_bOpened = true;
    printPluginLog(QStringLiteral("size=%1 res=%2").arg(size).arg(res), "CDecodeChannel::Open");
    return res;
}

int CDecodeChannel::Close()
{
    // Closing an unopened port reports success. On a failed close both flags stay as they were.
    if (!m_bOpened)
        return 1;
    const int res = PICTOR_CloseStream(m_nPort);
    if (res) {
        m_bOpened = false;
        m_bRecording = false; // closing the port ends its recording
    }
    printPluginLog(QStringLiteral("res=%2").arg(res), "CDecodeChannel::Close");
    return res;
}

int CDecodeChannel::InputData(const unsigned char* pData, int nLength,
                              const OSTREL_FRAME_INFO* pFrameInfo)
{
    // The recorder sees each block before the decoder: as a frame when a frame record comes with
    // it, otherwise as raw stream bytes. Only the decoder's result is returned.
    if (m_pRecorder && pFrameInfo)
        m_pRecorder->InputFrame(pData, nLength, *pFrameInfo);
    else if (m_pRecorder)
        m_pRecorder->InputStream(pData, nLength);
    return PICTOR_InputData(m_nPort, pData, nLength);
}

int CDecodeChannel::StartPreview()
{
    // Any state other than stopped counts as already playing: 1 is returned and the display buffer
    // is left alone.
    if (m_nPlayState != PLAY_STOPPED)
        return 1;
    // The display buffer of 8 pictures is set before Play. If setting it fails, Play is never
    // called and the state stays stopped.
    int res = PICTOR_SetDisplayBuf(m_nPort, kPreviewDisplayPictures);
    if (res)
        res = PICTOR_Play(m_nPort, m_hWnd);
    if (res)
        m_nPlayState = PLAY_NORMAL;
    printPluginLog(QStringLiteral("Port=%1 Res=%2").arg(m_nPort).arg(res),
                   "CDecodeChannel::StartPreview");
    return res;
}

int CDecodeChannel::StartPlayback(bool bLocalFile)
{
    if (m_nPlayState != PLAY_STOPPED)
        return 1;
    if (!bLocalFile) {
        // Only a non-local source changes the stream open mode, and it must happen before Play;
        // the result of this call is not checked.
        PICTOR_SetStreamOpenMode(m_nPort, PICTOR_STREAM_FILE);
        printPluginLog(QStringLiteral("PICTOR_SetStreamOpenMode STREAME_FILE"),
                       "CDecodeChannel::StartPlayback");
    }
    const int res = PICTOR_Play(m_nPort, m_hWnd);
    if (res)
        m_nPlayState = PLAY_NORMAL;
    printPluginLog(QStringLiteral("Port=%1 Res=%2").arg(m_nPort).arg(res),
                   "CDecodeChannel::StartPlayback");
    return res;
}

int CDecodeChannel::StopPreview()
{
    return Stop("CDecodeChannel::StopPreview");
}

int CDecodeChannel::StopPlayback()
{
    return Stop("CDecodeChannel::StopPlayback");
}

int CDecodeChannel::Stop(const char* functionName)
{
    // Stopping a stopped channel returns 0, whereas the starts return 1 when already running.
    if (m_nPlayState == PLAY_STOPPED)
        return 0;
    // Any display region is cleared before the stop, even if the stop then fails.
    PICTOR_SetDisplayRegion(m_nPort, 0, nullptr, 0, 0);
    const int res = PICTOR_Stop(m_nPort);
    if (res)
        m_nPlayState = PLAY_STOPPED;
    printPluginLog(QStringLiteral("Port=%1 Res=%2").arg(m_nPort).arg(res), functionName);
    return res;
}

int CDecodeChannel::BeginLocalPlay(const QByteArray& fileName, PICTOR_FileEndCallback endCallback,
                                   void* pUser)
{
    int res = PICTOR_OpenFile(m_nPort, libraryFileName(fileName).constData());
    printPluginLog(QStringLiteral("PICTOR_OpenFile Port =%1 Res=%2").arg(m_nPort).arg(res),
                   "CDecodeChannel::BeginLocalPlay");
    // When the file cannot be opened, its 0 is returned and no end callback is registered.
    if (!res)
        return res;
    // Set before the callback result is known, so the destructor still closes the file if
    // registering the callback fails.
    m_bFileOpened = true;
    res = PICTOR_SetFileEndCallBack(m_nPort, endCallback, pUser);
    printPluginLog(
        QStringLiteral("PICTOR_SetFileEndCallBack Port =%1 Res=%2").arg(m_nPort).arg(res),
        "CDecodeChannel::BeginLocalPlay");
    return res;
}

int CDecodeChannel::StopLocalPlay()
{
    // The library is asked to close whether or not a file was opened here; the flags change only
    // on success.
    const int res = PICTOR_CloseFile(m_nPort);
    if (res) {
        m_bFileOpened = false;
        m_bRecording = false; // closing the port ends its recording
    }
    printPluginLog(QStringLiteral("PICTOR_CloseFile Port =%1 Res=%2").arg(m_nPort).arg(res),
                   "CDecodeChannel::StopLocalPlay");
    return res;
}

bool CDecodeChannel::IsSteppingOrScaled() const
{
    // Every slow and fast level, and every state from PLAY_STEP_FORWARD up, counts as stepping or
    // scaled. ApplyControl re-issues Play from these states before normal play or pause.
    return inRange(m_nPlayState, PLAY_SLOW_1, PLAY_SLOW_4) ||
           inRange(m_nPlayState, PLAY_FAST_1, PLAY_FAST_4) || m_nPlayState >= PLAY_STEP_FORWARD;
}

int CDecodeChannel::PlayControl(int nCommand)
{
    // The state changes only when the command's library calls succeed, so on failure the caller
    // gets the old state back.
    if (ApplyControl(nCommand))
        m_nPlayState = nCommand;
    return m_nPlayState;
}

// Issues the library calls of a play command; non-zero when the last call succeeded, 0 when a
// call failed or none was due.
int CDecodeChannel::ApplyControl(int nCommand)
{
    if (nCommand == PLAY_STEP_FORWARD)
        return PICTOR_OneByOne(m_nPort);
    if (nCommand == PLAY_STEP_BACK)
        return PICTOR_OneByOneBack(m_nPort);
    // From a stepping or scaled state, Play restores normal speed; from pause, the pause is
    // lifted. From normal or stopped, nothing is called and 0 leaves the state unchanged.
    if (nCommand == PLAY_NORMAL) {
        if (IsSteppingOrScaled())
            return PICTOR_Play(m_nPort, m_hWnd);
        if (m_nPlayState == PLAY_PAUSE)
            return PICTOR_Pause(m_nPort, 0);
        return 0;
    }
    const bool fast = inRange(nCommand, PLAY_FAST_1, PLAY_FAST_4);
    if (fast || inRange(nCommand, PLAY_SLOW_1, PLAY_SLOW_4)) {
        int res = PICTOR_Play(m_nPort, m_hWnd);
        // The level counts from the range's base: a command two above PLAY_FAST_1 gives 3 steps,
        // that is Play followed by three Fast calls. The first failing call ends the loop and its
        // 0 is returned.
        const int steps = nCommand - (fast ? PLAY_FAST_1 : PLAY_SLOW_1) + 1;
        for (int step = 0; res && step < steps; ++step)
            res = fast ? PICTOR_Fast(m_nPort) : PICTOR_Slow(m_nPort);
        return res;
    }
    if (nCommand == PLAY_PAUSE) {
        // A pause from a stepping or scaled state returns to normal play first. If that Play
        // fails, no pause is attempted.
        if (IsSteppingOrScaled() && !PICTOR_Play(m_nPort, m_hWnd))
            return 0;
        return PICTOR_Pause(m_nPort, 1);
    }
    return 0;
}

int CDecodeChannel::SetPlayPos(float fPos)
{
    // 1 is returned whatever the seek and the state query report.
    PICTOR_SetPlayPos(m_nPort, fPos);
    PICTOR_QueryPlayState(m_nPort);
    return 1;
}

float CDecodeChannel::GetFilePos()
{
    return PICTOR_GetPlayPos(m_nPort);
}

bool CDecodeChannel::ReadPlaybackTime(const QString& text, PlaybackTime& time)
{
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    // Parses "yyyy-MM-dd hh:mm:ss". The widths are maxima, so one-digit fields also parse, but
    // fewer than six fields fail.
    if (std::sscanf(text.toLatin1().constData(), "%04d-%02d-%02d %02d:%02d:%02d", &year, &month,
                    &day, &hour, &minute, &second) != 6)
        return false;
    const QDate date(year, month, day);
    // Fields that parse but make no real date or time, such as month 13 or hour 24, are refused.
    if (!date.isValid() || !QTime::isValid(hour, minute, second))
        return false;
    time.wYear = quint16(year);
    time.wMonth = quint16(month);
    time.wDayOfWeek = quint16(date.dayOfWeek() % 7); // Sunday is 0
    time.wDay = quint16(day);
    time.wHour = quint16(hour);
    time.wMinute = quint16(minute);
    time.wSecond = quint16(second);
    time.wMilliseconds = 0;
    return true;
}

int CDecodeChannel::SetPlaybackTime(const QString& strBegin, const QString& strEnd)
{
    PlaybackTime begin;
    PlaybackTime end;
    // Both times must parse, otherwise neither stored time changes.
    if (!ReadPlaybackTime(strBegin, begin) || !ReadPlaybackTime(strEnd, end))
        return 0;
    m_beginTime = begin;
    m_endTime = end;
    return 1;
}

qint64 CDecodeChannel::SecondsOf(const PlaybackTime& time)
{
    // The time is read as local time; an invalid date or time gives 0 rather than an error.
    const QDateTime local(QDate(time.wYear, time.wMonth, time.wDay),
                          QTime(time.wHour, time.wMinute, time.wSecond), Qt::LocalTime);
    return local.isValid() ? local.toSecsSinceEpoch() : 0;
}

qint64 CDecodeChannel::CurrentTimeInRange()
{
    if (m_nPlayState == PLAY_STOPPED)
        return 0;
    // A stopped channel, a library time of 0, or a frame before the begin time all give 0, which
    // callers treat as no position.
    const qint64 current = PICTOR_GetCurrentFrameTime(m_nPort);
    if (current == 0 || current < SecondsOf(m_beginTime))
        return 0;
    return current;
}

float CDecodeChannel::GetPlayPos(int nKind)
{
    const qint64 current = CurrentTimeInRange();
    if (current == 0)
        return 0;
    // Seconds into the local day: a frame at 01:02:03 gives 3723.
    if (nKind == POS_SECONDS_OF_DAY) {
        const QTime time = QDateTime::fromSecsSinceEpoch(current, Qt::LocalTime).time();
        return float(time.hour() * 3600 + time.minute() * 60 + time.second());
    }
    // Otherwise the fraction of the begin-to-end range: begin + 30 s in a 120 s range gives 0.25.
    // An empty or reversed range gives 0, and a frame past the end gives a value above 1.
    const qint64 begin = SecondsOf(m_beginTime);
    const qint64 range = SecondsOf(m_endTime) - begin;
    if (range <= 0)
        return 0;
    return float(double(current - begin) / double(range));
}

int CDecodeChannel::GetPlayTimeByPos(int nPermille)
{
    if (CurrentTimeInRange() == 0)
        return 0;
    const qint64 range = SecondsOf(m_endTime) - SecondsOf(m_beginTime);
    if (range < 0)
        return 0;
    // Scales the range by a per-mille position: 500 in a 3600 s range gives 1800. A zero range
    // gives 0 by the arithmetic.
    return int(nPermille / 1000.0 * double(range));
}

int CDecodeChannel::SetColor(int nType, int nValue)
{
    // Only types in the COLOR_BRIGHTNESS..COLOR_ALL range are checked. Any other type changes no
    // stored value, yet the stored four are still sent.
    if (inRange(nType, COLOR_BRIGHTNESS, COLOR_ALL) && !inRange(nValue, kMinColor, kMaxColor))
        return 0;
    if (nType == COLOR_BRIGHTNESS || nType == COLOR_ALL)
        m_nBrightness = nValue;
    if (nType == COLOR_CONTRAST || nType == COLOR_ALL)
        m_nContrast = nValue;
    if (nType == COLOR_SATURATION || nType == COLOR_ALL)
        m_nSaturation = nValue;
    if (nType == COLOR_HUE || nType == COLOR_ALL)
        m_nHue = nValue;
    // All four stored values go out each time, so changing one keeps the others as last set or
    // read.
    return PICTOR_SetColor(m_nPort, 0, m_nBrightness, m_nContrast, m_nSaturation, m_nHue);
}

int CDecodeChannel::GetColor(int& nBrightness, int& nContrast, int& nSaturation, int& nHue)
{
    printPluginLog(QStringLiteral("m_nPort = %1").arg(m_nPort), "CDecodeChannel::GetColor");
    int brightness = 0, contrast = 0, saturation = 0, hue = 0;
    const int res = PICTOR_GetColor(m_nPort, 0, &brightness, &contrast, &saturation, &hue);
    // The stored values are refreshed only when the read succeeds, so later SetColor calls build
    // on what the library reported.
    if (res) {
        nBrightness = m_nBrightness = brightness;
        nContrast = m_nContrast = contrast;
        nSaturation = m_nSaturation = saturation;
        nHue = m_nHue = hue;
    }
    return res;
}

int CDecodeChannel::SetDisplayRegion(const PICTOR_RECT* pRect, bool bEnable)
{
    // Works only in normal play; pause, scaled and stepping states refuse with 0 before the
    // library is called.
    if (m_nPlayState != PLAY_NORMAL)
        return 0;
    const int res = PICTOR_SetDisplayRegion(m_nPort, 0, pRect, 0, bEnable);
    if (pRect)
        printPluginLog(QStringLiteral("PICTOR_SetDisplayRegion Port=%1 left=%2 right=%3 top=%4  "
                                      "bottom=%5 Enable=%6 Ret=%7")
                           .arg(m_nPort)
                           .arg(pRect->left)
                           .arg(pRect->right)
                           .arg(pRect->top)
                           .arg(pRect->bottom)
                           .arg(bEnable)
                           .arg(res),
                       "CDecodeChannel::SetDisplayRegion");
    else
        printPluginLog(QStringLiteral("PICTOR_SetDisplayRegion Port=%5 left=%1 top=%2 Enable=%3 "
                                      "Ret=%4")
                           .arg(0)
                           .arg(0)
                           .arg(bEnable)
                           .arg(res)
                           .arg(m_nPort),
                       "CDecodeChannel::SetDisplayRegion");
    return res;
}

bool CDecodeChannel::SetDisplayRegion(int nLeft, int nTop, int nRight, int nBottom, bool bEnable)
{
    const PICTOR_RECT rect{nLeft, nTop, nRight, nBottom};
    // Unlike the other overload, this one ignores the play state and passes a null rect when
    // disabling.
    return PICTOR_SetDisplayRegion(m_nPort, 0, bEnable ? &rect : nullptr, 0, bEnable) != 0;
}

int CDecodeChannel::OpenSound()
{
    return PICTOR_PlaySound(m_nPort);
}

int CDecodeChannel::CloseSound()
{
    return PICTOR_StopSound(m_nPort);
}

int CDecodeChannel::SetDrawCallback(DecodeDrawer drawer, void* pUser)
{
    m_pDrawer = drawer;
    m_pDrawerUser = pUser;
    // The library keeps this channel as its user pointer and calls DrawCallback, which forwards to
    // the caller's drawer, so the channel must outlive the registration.
    return PICTOR_RegisterDrawCallBack(m_nPort, &CDecodeChannel::DrawCallback, this);
}

void CDecodeChannel::DrawCallback(int nValue, QPainter* painter, void* pUser)
{
    auto* channel = static_cast<CDecodeChannel*>(pUser);
    // Only value 0 with a painter is forwarded, and the drawer receives this channel's window
    // handle.
    if (channel && painter && nValue == 0 && channel->m_pDrawer)
        channel->m_pDrawer(0, painter, channel->m_hWnd, channel->m_pDrawerUser);
}

int CDecodeChannel::SetVideoMode(int nPort, int nMode)
{
    // Acts on the port it is given, not on this channel's port.
    return PICTOR_SetVideoMode(nPort, 1, nMode);
}

int CDecodeChannel::GetPictureSize(int& nWidth, int& nHeight)
{
    return PICTOR_GetPictureSize(m_nPort, &nWidth, &nHeight);
}

bool CDecodeChannel::QueryPlayState()
{
    return PICTOR_QueryPlayState(m_nPort) != 0;
}

int CDecodeChannel::GetYuvBufValue()
{
    return PICTOR_GetBufferValue(m_nPort, kYuvBufferKind);
}

int CDecodeChannel::GetBufValue()
{
    return PICTOR_GetSourceBufferRemain(m_nPort);
}

bool CDecodeChannel::CapturePicture(const QByteArray& fileName, int nKind)
{
    // Other capture kinds pass a null buffer of size 0 to the library.
    const size_t size = nKind == PICTOR_CAPTURE_BMP    ? kBmpBufferSize
                        : nKind == PICTOR_CAPTURE_I420 ? kI420BufferSize
                                                       : 0;
    std::vector<unsigned char> buffer(size);
    int width = 0;
    int height = 0;
    if (!PICTOR_CapturePicture(m_nPort, size ? buffer.data() : nullptr, int(size), &width, &height,
                               nKind))
        return false;
    const QString path = Snapshot::localPath(fileName);
    if (!Snapshot::makeFolderFor(path))
        return false;
    // BMP bytes are written as captured. I420 data is encoded to JPEG at the width and height the
    // capture reported.
    if (nKind == PICTOR_CAPTURE_BMP)
        return Snapshot::writeBmp(path, buffer.data(), buffer.size());
    return WriteJpegFromI420(path, width, height, buffer.data());
}

int CDecodeChannel::StartRecord(const QByteArray& fileName, int nType)
{
    printPluginLog(QStringLiteral("StartRecord port:%1").arg(m_nPort),
                   "CDecodeChannel::StartRecord");
    // A stopped channel refuses with 0 before either recorder is touched.
    if (m_nPlayState == PLAY_STOPPED)
        return 0;
    if (m_pRecorder)
        return m_pRecorder->Start(Snapshot::localPath(fileName));
    // The record folder of the settings may not exist yet (the decoding library makes none).
    QDir().mkpath(QFileInfo(Snapshot::localPath(fileName)).absolutePath());
    // A refused start (a recording already runs) leaves the running recording and its flag.
    const int res = PICTOR_StartRecord(m_nPort, libraryFileName(fileName).constData(), nType);
    if (res)
        m_bRecording = true;
    return res;
}

int CDecodeChannel::StopRecord()
{
    if (m_pRecorder)
        return m_pRecorder->Stop();
    const int res = PICTOR_StopRecord(m_nPort);
    // A recording the disk cut short has ended as well, and fails.
    if (res || PICTOR_GetLastError() == PICTOR_ERR_FILE)
        m_bRecording = false;
    return res;
}

bool CDecodeChannel::IsRecording() const
{
    return m_pRecorder ? m_pRecorder->IsRecording() : m_bRecording;
}

bool CDecodeChannel::ChangeFileFormat(const QByteArray& srcFileName, const QByteArray& dstFileName,
                                      int nType, PICTOR_ConvertPosCallback posCallback, void* pUser)
{
    // Only AVI conversion is accepted, and only a positive library result counts as success.
    if (nType != PICTOR_CONVERT_AVI)
        return false;
    printPluginLog(
        QStringLiteral("srcFileName:%1<--->dstFileName:%2")
            .arg(QString::fromLocal8Bit(srcFileName), QString::fromLocal8Bit(dstFileName)),
        "CDecodeChannel::ChangeFileFormat");
    return PICTOR_ConvertFile(libraryFileName(srcFileName).constData(),
                              libraryFileName(dstFileName).constData(), PICTOR_CONVERT_AVI,
                              posCallback, pUser) > 0;
}
