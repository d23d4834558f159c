#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <QObject>
#include <QString>
#include <QVariantMap>

struct AVCodecContext;
struct AVDictionary;
struct AVFifo;
struct AVFormatContext;
struct AVFrame;
struct SwsContext;

// Records the X screen (FFmpeg's x11grab on $DISPLAY) into a video file for the automatic
// tests. A capture thread grabs, scales to the requested size and queues raw YUV 4:2:0
// frames (at most 30); an encoder thread encodes and writes them. One recording at a time.
class CScreenRecorder : public QObject
{
    Q_OBJECT
public:
    static constexpr int kQueueFrames = 30;

    static CScreenRecorder* getInstance();
    static void destroyInstance();

    CScreenRecorder() = default;
    ~CScreenRecorder() override;

    // "filePath" (text), "width", "height", "fps" (ints); used by the next start.
    void setRecordParams(const QVariantMap& params);
    // True once the screen and the file are open and recording runs (also when it already
    // runs); false when they cannot be opened (no display, an unwritable file) or the threads
    // of the previous recording have not ended yet. Nothing is left running on false.
    bool startScreenRecord();
    // True when the recording was finished and its file closed within 3 seconds.
    bool stopScreenRecord();
    bool isRecording() const { return m_nState == Recording; }
    // The file of the last recording started.
    QString filePath() const { return m_strFilePath; }

    // Chooses the encoder and its settings from the file's suffix, for the stored size and
    // rate; encoder options go to `options`.
    void setEncoderParams(AVCodecContext* pCodecCtx, AVDictionary** options) const;

    // Frames the last recording queued and encoded.
    int capturedFrames() const { return m_nCapturedFrames; }
    int encodedFrames() const { return m_nEncodedFrames; }

private:
    enum State { Idle = 0, Recording = 1, Stopped = 3 };

    void ScreenRecordThreadProc();
    void ScreenAcquireThreadProc();
    int OpenVideo();
    int OpenOutput();
    int InitBuffer();
    void FlushDecoder(AVFrame* pDecoded, AVFrame* pScaled);
    void FlushEncoder();
    bool encodeQueuedFrame(int64_t pts);
    bool writePackets(const char* function, const char* failureFormat);
    void queueFrame(AVFrame* pDecoded, AVFrame* pScaled);
    void abortCapture();
    void release();
    void finish(bool bSucceeded);

    QString m_strFilePath;
    int m_nWidth = 0;
    int m_nHeight = 0;
    int m_nFps = 30;
    int m_nVideoIndex = -1;
    int m_nOutputIndex = -1;
    AVFormatContext* m_pInputCtx = nullptr;
    AVFormatContext* m_pOutputCtx = nullptr;
    AVCodecContext* m_pDecoderCtx = nullptr;
    AVCodecContext* m_pEncoderCtx = nullptr;
    AVDictionary* m_pOptions = nullptr;
    SwsContext* m_pSwsCtx = nullptr;
    AVFifo* m_pFifo = nullptr;
    AVFrame* m_pEncodeFrame = nullptr;
    uint8_t* m_pEncodeBuffer = nullptr;
    int m_nFrameSize = 0;
    std::atomic<int> m_nState{Idle};

    std::mutex m_queueMutex;
    std::condition_variable m_frameAvailable;
    std::condition_variable m_spaceAvailable;
    bool m_bCaptureEnded = false; // the capture thread has left its loop
    bool m_bEncoderGone = false;  // the encoder thread gave up: the capture stops queueing

    std::mutex m_finishMutex;
    std::condition_variable m_finished; // the recording opened, finished or failed
    bool m_bOpened = false;   // the screen and the file are open: frames are being recorded
    bool m_bFinished = false; // the file is complete
    bool m_bFailed = false;   // the recording ended without a complete file

    std::thread m_recordThread;
    std::thread m_acquireThread; // started and joined by the encoder thread
    std::atomic<bool> m_bThreadsEnded{true};
    std::atomic<int> m_nCapturedFrames{0};
    std::atomic<int> m_nEncodedFrames{0};
};
