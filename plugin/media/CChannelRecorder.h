#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include <QFile>
#include <QString>

#include "CMp4Writer.h"

struct OSTREL_FRAME_INFO;

// The MP4 recordings of one decode channel under OEM codes 1 and 2, fed with the device
// library's frame records.
//
// A ".h265" name is written by an MP4 writer as the frames come, in files of about 10 MiB.
// A ".h264" name is collected as raw video in the temporary folder "Temp<session id>" beside
// the program, in segments of one (the first) or two key-frame intervals. The recorder's
// conversion thread re-encodes H.265 segments as H.264 with ffmpeg, appends the segments to a
// raw file and remuxes that into an MP4 file whenever it reaches 10 MiB and after the stop.
//
// Start, Stop and InputFrame may come from different threads. The destructor ends a running
// recording and returns once every file is finished and the thread has ended; conversions get
// 3 s more, after which a segment still waiting for one is kept beside the recording as it is.
class CChannelRecorder
{
public:
    explicit CChannelRecorder(int nPort);
    ~CChannelRecorder();
    CChannelRecorder(const CChannelRecorder&) = delete;
    CChannelRecorder& operator=(const CChannelRecorder&) = delete;

    // `fileName` is a local path ending in ".h264" or ".h265" (".h265x" counts as ".h265").
    // 1 started; 0 refused: another recording runs, the last raw recording is still being
    // finished after 3 s, the name holds no ".h26", or a folder or file could not be made.
    int Start(const QString& fileName);
    // 1 when a recording was ended, 0 when none ran.
    int Stop();
    bool IsRecording() const { return m_bRecording; }
    // One block of the live stream with its frame record; only video frames are recorded.
    void InputFrame(const unsigned char* pData, int nLength, const OSTREL_FRAME_INFO& frame);

private:
    enum class Mode { Writer, Raw };

    int StartWriter(const QString& mp4Name);
    int StartRaw(const QString& mp4Name);
    void WriteToMp4(const unsigned char* pPayload, int nLength, const OSTREL_FRAME_INFO& frame);
    void WriteToSegment(const unsigned char* pPayload, int nLength, int nCodec, bool bKey);
    void OpenSegment(int nCodec);
    void QueueSegment();

    // The conversion thread.
    void ConvertFile();
    void AppendSegment(const QString& segment);
    void AppendToRaw(const QString& segmentFile);
    bool OpenRawFiles(const QString& mp4Name);
    void RemuxRaw();
    void FinishRawRecording();
    void KeepBesideRecording(const QString& file, const QString& keptName);
    bool ConversionCancelled() const;

    const int m_nPort;

    // Guards the recording's own state below; held by Start, Stop and InputFrame.
    std::mutex m_recordMutex;
    Mode m_mode = Mode::Writer;
    std::unique_ptr<CMp4Writer> m_pWriter;
    QString m_strWriterName; // the MP4 file being written
    qint64 m_nByteCount = 0; // payload bytes given to the current writer
    int m_nWriterCodec = 0;  // encode type of the writer's frames
    QFile m_segmentFile;
    int m_nSegmentCodec = 0;
    int m_nKeyFrames = 0; // key frames since the segment changed
    QString m_strSegmentTime;
    int m_nSegmentsInSecond = 0;

    // Guards the segment queue; the recording flag and the quit flag change under it too.
    std::mutex m_queueMutex;
    std::condition_variable m_queueChanged;
    std::deque<QString> m_segments;
    std::atomic<bool> m_bRecording{false};
    std::atomic<bool> m_bQuit{false};
    std::chrono::steady_clock::time_point m_quitRequested; // set before m_bQuit

    // Guards the raw recording's files and names. Start sets the temporary folder holding
    // this lock and the record lock, so either lock is enough to read it.
    std::mutex m_fileMutex;
    QString m_strTempFolder;
    bool m_bRawActive = false; // a raw recording runs or is still being finished
    std::condition_variable m_rawFinished;
    QString m_strRawName;
    QString m_strMp4Name;
    QFile m_rawFile;
    QFile m_placeholder; // the MP4 name, kept open while its raw file fills

    std::thread m_thread;
};
