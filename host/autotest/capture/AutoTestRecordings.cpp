#include "AutoTestRecordings.h"

#include "CAudioRecorder.h"
#include "CScreenRecorder.h"
#include "host/autotest/requests/MailFtpTestRequests.h"

void stopAutoTestRecordings(AutoTestState& state)
{
    if (state.m_bRecord) {
        state.m_bRecord = false;
        CScreenRecorder::getInstance()->stopScreenRecord();
    }
    if (state.m_bAudioRecord) {
        CAudioRecorder* recorder = CAudioRecorder::getInstance();
        recorder->stopAudioRecord();
        state.m_bAudioRecord = recorder->isRecording();
    }
}

void endAutoTestSession(AutoTestState& state, int nSessionID)
{
    stopMailAndFtpTestsAtSessionEnd(nSessionID);
    stopAutoTestRecordings(state);
}
