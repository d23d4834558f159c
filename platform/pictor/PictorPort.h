#pragma once

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "AudioBackend.h"
#include "BlockSequence.h"
#include "ColorSettings.h"
#include "DisplayScaler.h"
#include "FileSource.h"
#include "Pictor.h"
#include "Picture.h"
#include "PlayPacer.h"
#include "PortThreads.h"
#include "RecordWriter.h"
#include "VideoDecoder.h"
#include "platform/mediaformat/StreamBuffer.h"

class QWidget;
class WindowPresenter;

// One open port: its input (a stream buffer or a file), its play state and the thread that
// decodes and shows. Control calls may come from any thread; they change the state under the
// port's lock and wake the thread, which does the work. Calls return a PictorError.
class PictorPort
{
public:
    static std::shared_ptr<PictorPort> forStream(int port, size_t bufferBytes);
    static std::shared_ptr<PictorPort> forFile(int port, std::unique_ptr<FileSource> file);
    ~PictorPort();
    PictorPort(const PictorPort&) = delete;
    PictorPort& operator=(const PictorPort&) = delete;

    bool isStream() const { return !m_pFile; }
    // True on the port's own thread (inside its file-end callback), where it cannot be closed.
    bool runsOnThisThread() const { return m_pThread && m_pThread->runsOnThisThread(); }
    // Ends the thread; not from the port's own thread (such as a file-end callback).
    int close();

    int setStreamMode(int mode);
    int input(const uint8_t* data, size_t size);

    // GUI thread when `window` is not null; null plays without a window.
    int play(QWidget* window);
    int stop();
    int pause(bool pause);
    int changeSpeed(int step);
    int stepForward();
    int stepBack();
    int setPosition(float position);
    float position() const;
    uint32_t currentTime() const;
    bool isPlaying() const;

    int setFileEndCallback(PICTOR_FileEndCallback callback, void* user);
    int setDrawCallback(PICTOR_DrawCallback callback, void* user);
    int setRegion(const PICTOR_RECT* rect);
    int setColors(const ColorSettings& colors);
    ColorSettings colors() const;
    int setVideoMode(int mode);
    int setDisplayPictures(int pictures);

    // The picture shown, or null.
    std::shared_ptr<const Picture> currentPicture() const;
    int bufferValue(int kind) const;

    // Replaces the port's sound output (null: silent).
    void setSink(std::unique_ptr<PcmSink> sink);
    bool isRecording();
    int startRecord(std::unique_ptr<RecordWriter> writer);
    // PICTOR_ERR_FILE when the recording could not be written whole; it ended at the first
    // failed write, and this call tells it once.
    int stopRecord();

private:
    enum class State { Stopped, Playing };
    using Lock = std::unique_lock<std::mutex>;

    PictorPort(int port, size_t bufferBytes, std::unique_ptr<FileSource> file);

    // The port's thread; it holds the lock except while it reads files, decodes, records and
    // draws.
    void run();
    void restart();
    void jump();
    bool takeFrame(Lock& lock, EncodedFrame& frame);
    bool controlChanged() const;
    void handleFrame(Lock& lock, const EncodedFrame& frame);
    bool isStale(const EncodedFrame& frame);
    void playAudio(const EncodedFrame& frame);
    void decodeAndShow(Lock& lock,
                       const std::function<void(const VideoDecoder::PictureSink&)>& decode);
    void showPicture(Lock& lock, const std::shared_ptr<const Picture>& picture);
    bool waitUntilDue(Lock& lock);
    bool isPaced() const;
    double speed() const;
    void finishFile(Lock& lock);
    void record(Lock& lock, const EncodedFrame& frame);
    void display(const std::shared_ptr<const Picture>& picture, const PICTOR_RECT& region);
    void redraw(Lock& lock);
    uint32_t timeOf(int64_t index) const;
    void wake();
    void releasePresenter(WindowPresenter* presenter);
    int requirePlaying() const;

    const int m_nPort;
    std::unique_ptr<FileSource> m_pFile;         // null for a stream
    std::shared_ptr<PortThreads::Job> m_pThread; // the port's own thread while it runs

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;      // the port's thread waits for work
    std::condition_variable m_roomFreed; // a waiting input waits for room
    uint64_t m_nGeneration = 0;          // counts control changes, ends pacing waits
    bool m_bQuit = false;

    // Input and play state.
    StreamBuffer m_buffer;
    BlockSequence m_sequence;
    int m_nStreamMode = PICTOR_STREAM_REALTIME;
    int m_nVideoMode = PICTOR_VIDEO_REALTIME;
    int m_nDisplayPictures = 8;
    State m_eState = State::Stopped;
    bool m_bRestart = false;
    bool m_bPaused = false;
    int m_nSpeedStep = 0; // speed 2^step
    int m_nStepsForward = 0;
    int64_t m_nJumpTo = -1;   // a file position asked for, not reached yet
    int64_t m_nShowFrom = -1; // after a jump, pictures before it are decoded but not shown
    bool m_bRedraw = false;
    bool m_bWaitKey = true;
    bool m_bSkipToKey = false; // live video far behind: decoding goes on from a waiting key
    bool m_bAtEnd = false;
    double m_fAveragePictureBytes = 0;
    int m_nFrameRate = 0;
    std::vector<uint8_t> m_block;
    PlayPacer m_pacer;
    VideoDecoder m_decoder; // the port's thread only
    std::map<int64_t, uint32_t> m_frameTimes;

    // What the thread shows and where.
    ColorSettings m_colors;
    PICTOR_RECT m_region = kWholePicture;
    std::shared_ptr<const Picture> m_pCurrent;
    std::atomic<int> m_nDecoded{0};
    PICTOR_FileEndCallback m_pFileEnd = nullptr;
    void* m_pFileEndUser = nullptr;
    PICTOR_DrawCallback m_pDraw = nullptr;
    void* m_pDrawUser = nullptr;
    std::unique_ptr<PcmSink> m_pSink;
    std::vector<int16_t> m_pcm;

    // The window, guarded apart so that scaling does not hold up control calls.
    mutable std::mutex m_displayMutex;
    WindowPresenter* m_pPresenter = nullptr;
    DisplayScaler m_scaler;

    std::mutex m_recordMutex;
    std::unique_ptr<RecordWriter> m_pRecorder;
    bool m_bRecordCut = false; // a write failed and ended the recording
};
