#pragma once

#include <functional>
#include <mutex>

#include <QString>
#include <QThread>

class CAudioRecorder;
class QObject;

// The process-wide audio recorder of the automatic tests, on a thread of its own: opening the
// sound device and writing the WAV file never hold up the thread that asks. A session starts
// and stops it; the results come later through callbacks on the asking thread.
class AudioRecorderThread
{
public:
    // For the device to open or the WAV to be written; a sound server that does not answer
    // within this counts as failed.
    static constexpr int kWaitMs = 10000;

    using Result = std::function<void(bool)>;

    static AudioRecorderThread* getInstance();
    static void destroyInstance();

    // `strTempPath`: where the raw samples go while recording.
    explicit AudioRecorderThread(const QString& strTempPath);
    ~AudioRecorderThread();

    // Starts recording into `strTarget` for `nOwner` (a browser session): false at once
    // while a recording starts, runs or stops. Otherwise true, and `started` runs later on
    // `context`'s thread with whether the device records, false after kWaitMs.
    bool start(int nOwner, const QString& strTarget, QObject* context, Result started);
    // Ends the recording: `stopped` runs later on `context`'s thread with true once a WAV with
    // samples was written, false when there was nothing to stop, nothing recorded or the
    // WAV could not be written whole (then there is none).
    void stop(QObject* context, Result stopped);
    // A recording starts, runs or stops: of anyone, or of `nOwner`.
    bool isRecording() const;
    bool isRecordingFor(int nOwner) const;
    // The WAV file of the last recording started.
    QString targetPath() const;

private:
    enum class Phase { Idle, Starting, Recording, Stopping };

    void post(std::function<void()> work);
    void setPhaseAfterStart(Phase phase);
    // Ends the thread once what was posted has run; false when it did not within `ms`.
    bool shutDown(int ms);

    QThread m_thread;
    QObject* m_pWorker = nullptr;          // lives on m_thread; posted work runs there
    CAudioRecorder* m_pRecorder = nullptr; // made, used and deleted on m_thread
    mutable std::mutex m_mutex;
    Phase m_phase = Phase::Idle;
    int m_nOwner = -1;
    QString m_strTarget;
};
