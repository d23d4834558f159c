#pragma once

#include <atomic>
#include <functional>
#include <mutex>

#include <QObject>
#include <QString>

#include "plugin/base/CrossThreadTypes.h"

// The custom alarm voice: records the microphone as bare G.711 A-law bytes (one per sample, no
// header) into "customAlarmVoice.pcm" of the browser session, at most 40960 bytes, and plays the
// file back for a test on decoding port 499. Progress goes out as JSON event texts
// ("MainEvent" 6) through VoiceRecordTime.
//
// One instance for the process, made on the GUI thread; the operations are called from the
// dispatcher's thread, recorded blocks arrive on the decoding library's capture thread and the
// test plays on a thread of its own.
class VoiceCustom : public QObject
{
    Q_OBJECT

public:
    static constexpr int kTestPort = 499;
    static constexpr qint64 kRecordLimit = 40960;

    static VoiceCustom* getInstance();
    // The voice file of this plug-in's browser session: "customAlarmVoice.pcm" in the session's
    // own folder "Session<id>" beside the program, so that two sessions never record into or
    // send each other's voice.
    static QString filePath();
    // Removes the session's voice and its folder: a session starts without a voice, also when
    // an earlier session of the same id left one behind.
    static void removeSessionVoice();

    // 0 started, -3 not idle, -2 the voice file could not be made or the microphone did not
    // start.
    int StartRecordVoice();
    // 0 (also when not recording), -1 when the microphone could not be stopped.
    int StopRecordVoice();
    // 0 started, -1 not idle, -2 file not openable, -3 file empty, -4 port 499 did not start.
    int StartTest();
    void StopTest() { m_bTestStop = true; }
    // true switches to 16000 Hz and 320-byte test blocks; false changes nothing.
    void SetHighSampleRate(bool high);

    enum State { kIdle = 0, kRecording = 1, kTestPlaying = 2 };
    int state() const { return m_nState; }

signals:
    // One JSON event text.
    void VoiceRecordTime(QString json);
    // Runs the function on this object's thread.
    void returnToMainThread(std::function<void(void)> f);

private:
    VoiceCustom();

    static void onRecordedBlock(const char* pcm, int byteLength, void* user);
    void recordBlock(const short* samples, int count);
    // Stops the microphone of recording `generation` from this object's thread, not from the
    // capture thread that delivers the blocks.
    void postCaptureStop(int generation);
    bool startTestPort();
    void testPlayback();

    std::atomic<int> m_nState{kIdle};
    std::atomic<bool> m_bTestStop{false};
    std::atomic<int> m_nSampleRate{8000};
    std::atomic<int> m_nTestBlockSize{160};

    std::mutex m_captureMutex; // the microphone's start and stop
    bool m_bCapturing = false; // under m_captureMutex
    std::atomic<int> m_nGeneration{0};
};
