#pragma once

#include <atomic>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>

#include <QString>

#include "plugin/base/DevSessionInfo.h"

// One two-way talk session with the logged-in device or one of its channels: the device's
// audio plays on decoding port 499, the microphone goes to the device as G.711 A-law. In
// alarm-sound mode the file "Sound/AlarmSound.wav" beside the program goes to the device in
// a loop instead of the microphone.
//
// Configure, start with TalkChannel or TalkDevice, end with StopTalk, then destroy. Called
// from one thread; microphone blocks and device audio arrive on the libraries' threads, the
// alarm sound runs on a task of its own.
class CTalk
{
public:
    static constexpr int kTalkPort = 499;
    // Results of the alarm-sound task, read through Status() after StopTalk.
    static constexpr int kStatusRunning = 100;
    static constexpr int kStatusSendFailed = 401036;
    static constexpr int kStatusFileUnreadable = 401016;
    static constexpr int kStatusFileMissing = 401037;

    CTalk();
    ~CTalk();
    CTalk(const CTalk&) = delete;
    CTalk& operator=(const CTalk&) = delete;

    // Only the record's login id is used.
    void SetDeviceInfo(DEV_SESSION_INFO device);
    // true switches to 16000 Hz; false changes nothing.
    void SetHighSampleRate(bool high);
    void SetAlarmSoundMode(bool alarmSound) { m_bAlarmSound = alarmSound; }
    // Milliseconds between two alarm-sound blocks.
    void SetSendInterval(int milliseconds) { m_nSendInterval = milliseconds; }
    // 100 while the alarm sound runs (or ran without fault), else the task's failure code.
    int Status() const { return m_nStatus.load(); }

    // Talk with channel 0 to 119 of a recorder, or -1 for any channel that can.
    bool TalkChannel(int channel);
    // Talk with the device itself.
    bool TalkDevice();
    bool StartTalkChannel(int channel);
    bool StartTalkDevice();
    // Opens `port` for the device's audio and sounds it: 1, or 0 with nothing left open.
    int StartTalkPlay(int port);
    // 1, or 0 when the record holds no login.
    int StopTalk();

private:
    static void onDeviceAudio(int talkHandle, const char* data, int length, int flag, void* user);
    static void onMicrophone(const char* pcm, int byteLength, void* user);
    void sendMicrophone(const short* samples, int count);

    // Ends whatever of the session still runs; nothing of it calls back afterwards.
    void endSession();
    // Starts the microphone for the talk just started; a failure is logged with `failure` and
    // ends the talk and the port.
    bool startMicrophone(const QString& failure, const char* function);
    void stopCapture();
    void releaseTalkPort();
    void alarmSoundTask(int talkHandle);
    // Waits the send interval; false when the session is stopping.
    bool waitSendInterval();

    std::unique_ptr<unsigned char[]> m_pSendBuffer; // microphone capture thread only
    std::atomic<int> m_lTalkHandle{-1};
    DEV_SESSION_INFO m_devInfo{};
    std::atomic<int> m_nSampleRate{8000};
    bool m_bAlarmSound = false;
    int m_nSendInterval = 0;
    std::atomic<int> m_nStatus{0};
    std::future<void> m_alarmTask;

    std::mutex m_stopMutex;
    std::condition_variable m_stopChanged;
    bool m_bStop = false; // under m_stopMutex

    // What this session holds, so that stopping releases nothing of another user's.
    std::atomic<bool> m_bPortOpen{false};
    bool m_bCapturing = false;
};
