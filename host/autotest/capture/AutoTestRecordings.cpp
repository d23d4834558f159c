#include "AutoTestRecordings.h"

#include "AudioRecorderThread.h"
#include "CScreenRecorder.h"

void stopAutoTestRecordings(AutoTestState& state)
{
    // Nobody waits for these ends: the recordings finish their files by themselves.
    if (state.m_bRecord) {
        state.m_bRecord = false;
        CScreenRecorder::getInstance()->stopScreenRecord(nullptr, {});
    }
    if (state.m_bAudioRecord) {
        state.m_bAudioRecord = false;
        AudioRecorderThread::getInstance()->stop(nullptr, {});
    }
}
