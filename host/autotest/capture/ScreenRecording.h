#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include <QByteArray>
#include <QString>

#include "OneShotResult.h"

struct AVCodecContext;
struct AVDictionary;
struct AVFifo;
struct AVFormatContext;
struct AVFrame;
struct SwsContext;

// What one screen recording grabs and writes.
struct ScreenRecordParams {
    QString filePath;
    int width = 0;
    int height = 0;
    int fps = 30;
    QByteArray display; // the X display to grab
};

// One screen recording with FFmpeg contexts of its own: an encoder thread opens the display and
// the file, then a capture thread grabs, scales and queues raw YUV 4:2:0 frames (at most 30)
// which the encoder thread encodes and writes. Both threads end by themselves after a stop; the
// encoder thread keeps the recording alive until then, so a recording whose display hangs can
// be left behind while the next one records. A recording that cannot write its whole file
// removes it.
class ScreenRecording : public std::enable_shared_from_this<ScreenRecording>
{
public:
    static constexpr int kQueueFrames = 30;

    enum class Phase { Opening, Open, OpenFailed, Complete, Failed };

    explicit ScreenRecording(ScreenRecordParams params);
    ~ScreenRecording();
    ScreenRecording(const ScreenRecording&) = delete;
    ScreenRecording& operator=(const ScreenRecording&) = delete;

    // Starts the encoder thread; `opened` gets true once the display and the file are open,
    // false when they cannot be.
    void begin(std::shared_ptr<OneShotResult> opened);
    // Finishes the file: `ended` gets true once it is complete, false when it could not be
    // written (then it is removed) or the recording had already failed.
    void stop(std::shared_ptr<OneShotResult> ended);
    // Stops without a file: an open still under way counts as failed now and ends, should it
    // ever return, with nothing kept.
    void abandon();
    bool isAbandoned() const { return m_bAbandoned; }
    // From begin() until the display's connection is closed: an open or a read that hangs
    // keeps it for as long as the display does not answer.
    bool holdsDisplay() const { return m_bHoldsDisplay; }

    Phase phase() const;
    // Waits up to `ms` for the recording to end (or fail to open); true when it has.
    bool waitEnded(int ms);
    const ScreenRecordParams& params() const { return m_params; }
    int capturedFrames() const { return m_nCapturedFrames; }
    int encodedFrames() const { return m_nEncodedFrames; }

    // Chooses the encoder and its settings from the file's suffix, for the size and rate of
    // `params`; encoder options go to `options`.
    static void setEncoderParams(const ScreenRecordParams& params, AVCodecContext* pCodecCtx,
                                 AVDictionary** options);

private:
    void ScreenRecordThreadProc();
    void ScreenAcquireThreadProc();
    int OpenVideo();
    int OpenOutput();
    bool openOutputFile();
    int InitBuffer();
    void FlushDecoder(AVFrame* pDecoded, AVFrame* pScaled);
    bool FlushEncoder();
    bool encodeQueuedFrame(int64_t pts);
    bool writePackets(const char* function, const char* failureFormat);
    void queueFrame(AVFrame* pDecoded, AVFrame* pScaled);
    void abortCapture();
    bool release();
    void end(Phase phase);

    const ScreenRecordParams m_params;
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
    bool m_bFileOpened = false; // the file exists: a failure removes it
    std::atomic<bool> m_bStop{false};
    std::atomic<bool> m_bAbandoned{false};
    std::atomic<bool> m_bHoldsDisplay{false};

    std::mutex m_queueMutex;
    std::condition_variable m_frameAvailable;
    std::condition_variable m_spaceAvailable;
    bool m_bCaptureEnded = false; // the capture thread has left its loop
    bool m_bEncoderGone = false;  // the encoder thread gave up: the capture stops queueing

    mutable std::mutex m_phaseMutex;
    std::condition_variable m_phaseChanged;
    Phase m_phase = Phase::Opening;
    std::shared_ptr<OneShotResult> m_opened;
    std::shared_ptr<OneShotResult> m_ended;

    std::thread m_acquireThread; // started and joined by the encoder thread
    std::atomic<int> m_nCapturedFrames{0};
    std::atomic<int> m_nEncodedFrames{0};
};
