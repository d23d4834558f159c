#include "CaptureRequests.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QThread>
#include <QVariantMap>

#include "CAudioRecorder.h"
#include "CScreenRecorder.h"
#include "host/autotest/requests/AutoTestFolders.h"

namespace {

// The case folder of SubTypes 0, 1 and 2; the first failing check answers.
bool prepareCaseFolder(AutoTestRequest& request, QString& folder)
{
    int ret = AUTOTEST_OK;
    if (request.strModule.isEmpty() || request.strCases.isEmpty())
        ret = AUTOTEST_NO_CASE;
    else if (request.state.m_strResultPath.isEmpty())
        ret = AUTOTEST_ROOT_UNKNOWN;
    else
        ret = AutoTestFolders::ensureCaseFolder(request, folder);
    if (ret != AUTOTEST_OK)
        request.setRet(ret);
    return ret == AUTOTEST_OK;
}

void answerResultPath(AutoTestRequest& request, const QString& folder)
{
    QString path = folder;
    AutoTestFolders::appendResultPath(request, path, request.answer);
    request.answer["ResultFilePath"] = path.toStdString();
}

} // namespace

bool saveScreenShot(const QString& path, const char* format)
{
    bool bSaved = false;
    auto grab = [&] {
        QScreen* screen = QGuiApplication::primaryScreen();
        bSaved = screen && screen->grabWindow(0).save(path, format);
    };
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return false;
    if (QThread::currentThread() == app->thread())
        grab();
    else
        QMetaObject::invokeMethod(app, grab, Qt::BlockingQueuedConnection);
    return bSaved;
}

void takeScreenShot(AutoTestRequest& request)
{
    QString folder;
    if (!prepareCaseFolder(request, folder))
        return;
    const QString file =
        folder + AutoTestFolders::clockFileName(QStringLiteral("/ScreenShot_%1_%2_%3.png"));
    answerResultPath(request, folder);
    if (!saveScreenShot(file, "png"))
        request.setRet(AUTOTEST_SCREENSHOT_FAILED);
}

// The recorders exist once per process: a session may start one only while no other session
// records with it, and stops only its own recording. The answer follows the recorder.
void toggleScreenRecord(AutoTestRequest& request)
{
    QString folder;
    if (!prepareCaseFolder(request, folder))
        return;
    AutoTestState& state = request.state;
    CScreenRecorder* recorder = CScreenRecorder::getInstance();
    if (state.m_bRecord) {
        state.m_bRecord = false;
        if (recorder->stopScreenRecord())
            answerResultPath(request, QFileInfo(recorder->filePath()).path());
        else
            request.setRet(AUTOTEST_SCREEN_STOP_FAILED);
    } else if (recorder->isRecording()) {
        request.setRet(AUTOTEST_SCREEN_START_FAILED);
    } else {
        const QString file =
            folder + AutoTestFolders::clockFileName(QStringLiteral("/ScreenRecord_%1_%2_%3.mp4"));
        recorder->setRecordParams(QVariantMap{{QStringLiteral("width"), 1920},
                                              {QStringLiteral("height"), 1080},
                                              {QStringLiteral("fps"), 24},
                                              {QStringLiteral("filePath"), file}});
        state.m_bRecord = recorder->startScreenRecord();
        if (!state.m_bRecord)
            request.setRet(AUTOTEST_SCREEN_START_FAILED);
    }
    request.answer["bRecord"] = state.m_bRecord;
}

void toggleAudioRecord(AutoTestRequest& request)
{
    QString folder;
    if (!prepareCaseFolder(request, folder))
        return;
    AutoTestState& state = request.state;
    CAudioRecorder* recorder = CAudioRecorder::getInstance();
    if (state.m_bAudioRecord) {
        const bool bWritten = recorder->stopAudioRecord();
        state.m_bAudioRecord = recorder->isRecording();
        if (bWritten)
            request.answer["ResultFilePath"] =
                QFileInfo(recorder->targetPath()).path().toStdString();
        else
            request.setRet(AUTOTEST_AUDIO_STOP_FAILED);
    } else if (recorder->isRecording()) {
        request.setRet(AUTOTEST_AUDIO_START_FAILED);
    } else {
        const QString file =
            folder + AutoTestFolders::clockFileName(QStringLiteral("/AudioRecord_%1_%2_%3.wav"));
        state.m_bAudioRecord = recorder->startAudioRecord(file);
        if (!state.m_bAudioRecord)
            request.setRet(AUTOTEST_AUDIO_START_FAILED);
    }
    request.answer["bAudioRecord"] = state.m_bAudioRecord;
}
