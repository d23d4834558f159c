#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include <QObject>
#include <QString>
#include <QVariantMap>

#include "ScreenRecording.h"

// Records the X screen (FFmpeg's x11grab on $DISPLAY) into a video file for the automatic
// tests, one recording at a time (ScreenRecording does the work). Starting and stopping never
// wait: the results come later through callbacks on the caller's thread, so that a display
// that hangs holds up nobody. A recording whose display does not open within kOpenWaitMs is
// left behind and the next start records anew.
class CScreenRecorder : public QObject
{
    Q_OBJECT
public:
    static constexpr int kQueueFrames = ScreenRecording::kQueueFrames;
    // Opening the grabber reads the first pictures; far longer than that means it hangs.
    static constexpr int kOpenWaitMs = 10000;
    static constexpr int kStopWaitMs = 3000;
    // How long the recorder's end waits for each recording it started to end.
    static constexpr int kEndWaitMs = 30000;

    using Result = std::function<void(bool)>;

    static CScreenRecorder* getInstance();
    static void destroyInstance();

    CScreenRecorder() = default;
    // Stops every recording it started that still runs (a display that never answered
    // included) and waits up to kEndWaitMs for each to end.
    ~CScreenRecorder() override;

    // How long a start waits for the display to open (kOpenWaitMs unless a test says less).
    void setOpenWait(int ms) { m_nOpenWaitMs = ms; }
    // How long a stop waits for the file (kStopWaitMs unless a test says more).
    void setStopWait(int ms) { m_nStopWaitMs = ms; }
    // "filePath" (text), "width", "height", "fps" (ints); used by the next start, with the
    // display named by DISPLAY now.
    void setRecordParams(const QVariantMap& params);
    // Starts a recording for `nOwner` (a browser session): false at once while another one
    // opens or runs (or has failed and was not stopped yet), and while one left behind still
    // waits for the same display, so that a display that never answers holds one thread, not
    // one per start. Otherwise true, and `opened` runs
    // later on `context`'s thread with true once the screen and the file are open, false when
    // they cannot be or not within the open wait (nothing is kept then).
    bool startScreenRecord(int nOwner, QObject* context, Result opened);
    // Ends the recording: `stopped` runs later on `context`'s thread with true once its file
    // is complete, false at once when there is none or it failed (its file is removed), or
    // when the file was not finished within kStopWaitMs. The next start need not wait.
    void stopScreenRecord(QObject* context, Result stopped);
    // A recording is opening or running (or failed and was not stopped yet): of anyone, or of
    // `nOwner`.
    bool isRecording() const;
    bool isRecordingFor(int nOwner) const;
    // The file of the last recording started.
    QString filePath() const { return m_params.filePath; }
    // The recording that opens or runs, if any.
    std::shared_ptr<ScreenRecording> current() const;

    // Chooses the encoder and its settings from the file's suffix, for the stored size and
    // rate; encoder options go to `options`.
    void setEncoderParams(AVCodecContext* pCodecCtx, AVDictionary** options) const
    {
        ScreenRecording::setEncoderParams(m_params, pCodecCtx, options);
    }

private:
    // The recording that opens or runs; one that failed to open or was given up is forgotten.
    // Under the mutex.
    std::shared_ptr<ScreenRecording> liveRecording() const;
    // A recording started earlier still waits for `display` (an open or a read that hangs).
    // Under the mutex.
    bool isDisplayHeld(const QByteArray& display);

    ScreenRecordParams m_params;
    int m_nOpenWaitMs = kOpenWaitMs;
    int m_nStopWaitMs = kStopWaitMs;
    mutable std::mutex m_mutex;
    mutable std::shared_ptr<ScreenRecording> m_current;
    // Every recording started whose threads may still run: each keeps itself alive until its
    // threads end.
    std::vector<std::weak_ptr<ScreenRecording>> m_started;
    int m_nOwner = -1; // the session whose recording m_current is
};
