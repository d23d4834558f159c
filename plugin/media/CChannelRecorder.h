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
#include "StreamFrameRecords.h"

class RawRecording;

// The MP4 recordings of one decode channel under OEM codes 1 and 2, fed with the device
// library's frame records, or with a stream that has none (device playback), which gets
// them from its blocks' headers.
//
// A ".h265" name is written by an MP4 writer as the frames come, in files of about 10 MiB.
// A ".h264" name is collected as raw video in the temporary folder "Temp<session id>" beside
// the program, in segments of one (the first) or two key-frame intervals, and finished by the
// recorder's conversion thread (RawRecording): a new recording may start while the last one is
// still being finished there.
//
// Start, Stop and the inputs may come from different threads; none of them waits for a
// conversion. The destructor ends a running recording and returns once every file is finished
// and the thread has ended; conversions get 3 s more, after which a segment still waiting for
// one is kept beside the recording as it is.
class CChannelRecorder
{
public:
    explicit CChannelRecorder(int nPort);
    ~CChannelRecorder();
    CChannelRecorder(const CChannelRecorder&) = delete;
    CChannelRecorder& operator=(const CChannelRecorder&) = delete;

    // `fileName` is a local path ending in ".h264" or ".h265" (".h265x" counts as ".h265").
    // 1 started; 0 refused: another recording runs, the name holds no ".h26", or a folder or
    // file could not be made.
    int Start(const QString& fileName);
    // 1 when a recording was ended; 0 when none ran, or when the disk refused a write: that
    // ended the recording at once, with the files finished from what was written whole.
    int Stop();
    bool IsRecording() const { return m_bRecording; }
    // One block of the live stream with its frame record; only video frames are recorded.
    void InputFrame(const unsigned char* pData, int nLength, const OSTREL_FRAME_INFO& frame);
    // Bytes of a stream without frame records, in chunks of any size.
    void InputStream(const unsigned char* pData, int nLength);

    // How long conversions go on once a channel goes away (3 s); tests lengthen or shorten it.
    static void setGoneGrace(std::chrono::milliseconds grace);

private:
    enum class Mode { Writer, Raw };

    // Work for the conversion thread: a segment of a raw recording, or its end.
    struct Job {
        std::shared_ptr<RawRecording> recording;
        QString segment; // empty for the end
    };

    int StartWriter(const QString& mp4Name);
    int StartRaw(const QString& mp4Name);
    void RecordFrame(const unsigned char* pData, int nLength, const OSTREL_FRAME_INFO& frame);
    void WriteToMp4(const unsigned char* pPayload, int nLength, const OSTREL_FRAME_INFO& frame);
    void WriteToSegment(const unsigned char* pPayload, int nLength, int nCodec, bool bKey);
    // False when the segment file cannot be made.
    bool OpenSegment(int nCodec);
    void EndRecording();
    void EndCutShort();
    void QueueSegment();
    void Queue(Job job);

    // The conversion thread.
    void ConvertFile();
    bool ConversionCancelled() const;

    const int m_nPort;

    // Guards the recording's own state below; held by Start, Stop and the inputs.
    std::mutex m_recordMutex;
    Mode m_mode = Mode::Writer;
    std::unique_ptr<CMp4Writer> m_pWriter;
    QString m_strWriterName;              // the MP4 file being written
    qint64 m_nByteCount = 0;              // payload bytes given to the current writer
    int m_nWriterCodec = 0;               // encode type of the writer's frames
    std::shared_ptr<RawRecording> m_pRaw; // the raw recording running
    QFile m_segmentFile;
    qint64 m_nSegmentBytes = 0; // frames written whole into the segment
    int m_nSegmentCodec = 0;
    bool m_bWriteFailed = false; // the disk refused a write of this recording
    int m_nKeyFrames = 0;        // key frames since the segment changed
    QString m_strSegmentTime;
    int m_nSegmentsInSecond = 0;
    StreamFrameRecords m_streamRecords;

    // Guards the job queue; the recording flag and the quit flag change under it too.
    std::mutex m_queueMutex;
    std::condition_variable m_queueChanged;
    std::deque<Job> m_jobs;
    std::atomic<bool> m_bRecording{false};
    std::atomic<bool> m_bQuit{false};
    std::chrono::steady_clock::time_point m_quitRequested; // set before m_bQuit

    std::thread m_thread;
};
