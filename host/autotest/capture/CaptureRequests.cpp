#include "CaptureRequests.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QPixmap>
#include <QSaveFile>
#include <QScreen>
#include <QThread>
#include <QVariantMap>

#include "AudioRecorderThread.h"
#include "CScreenRecorder.h"
#include "OneShotResult.h"
#include "common/SaveWhole.h"
#include "host/autotest/requests/AutoTestFolders.h"

namespace {

// A GUI thread that takes longer than this to grab and save the screen is not waited for.
constexpr int kScreenShotWaitMs = 10000;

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

// "ResultFilePath" for a file in `folder`, with the "Ret" the plug-in folder gives; taken now,
// answered when the file turns out complete.
struct ResultPath {
    std::string path;
    Json::Value ret;
};

ResultPath resultPathOf(const AutoTestRequest& request, const QString& folder)
{
    Json::Value answer;
    answer["Ret"] = AUTOTEST_OK;
    QString path = folder;
    AutoTestFolders::appendResultPath(request, path, answer);
    return {path.toStdString(), answer["Ret"]};
}

void answerResultPath(Json::Value& answer, const ResultPath& result)
{
    if (result.ret.asInt() != AUTOTEST_OK)
        answer["Ret"] = result.ret;
    answer["ResultFilePath"] = result.path;
}

using RecorderResult = std::function<void(bool)>;

// Starts a recorder for the request's session through `start`, which hands it the callback of
// its result, and answers once the recorder has: `key` says whether it records, "Ret" is
// `failure` when not. The session holds the recorder while it starts, so that its next request
// stops even a start under way; a start that fails lets go of it unless the session has
// started anew meanwhile (`ownedBy`).
void startRecorder(AutoTestRequest& request, bool AutoTestState::*flag, const char* key,
                   int failure, std::function<bool(int)> ownedBy,
                   const std::function<bool(RecorderResult)>& start)
{
    const std::shared_ptr<AutoTestReply> reply = request.answerLater();
    const std::weak_ptr<AutoTestState> weakState = request.stateHandle;
    const int nSessionID = request.nSessionID;
    request.state.*flag = start([=](bool bStarted) {
        const auto state = weakState.lock();
        if (!bStarted) {
            reply->setRet(failure);
            if (state && !ownedBy(nSessionID))
                (*state).*flag = false;
        }
        reply->answer()[key] = bStarted;
        reply->send();
    });
    if (!(request.state.*flag)) {
        reply->setDeferred(false);
        request.setRet(failure);
    }
}

} // namespace

bool saveScreenShot(const QString& path, const char* format)
{
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return false;
    const QPixmap shot = screen->grabWindow(0);
    // Written beside and renamed into place: a full disk leaves no cut PNG.
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && shot.save(&file, format) && commitWhole(file);
}

void takeScreenShot(AutoTestRequest& request)
{
    QString folder;
    if (!prepareCaseFolder(request, folder))
        return;
    const QString file =
        folder + AutoTestFolders::clockFileName(QStringLiteral("/ScreenShot_%1_%2_%3.png"));
    answerResultPath(request.answer, resultPathOf(request, folder));
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) {
        request.setRet(AUTOTEST_SCREENSHOT_FAILED);
        return;
    }
    if (QThread::currentThread() == app->thread()) {
        if (!saveScreenShot(file, "png"))
            request.setRet(AUTOTEST_SCREENSHOT_FAILED);
        return;
    }
    const std::shared_ptr<AutoTestReply> reply = request.answerLater();
    auto saved = OneShotResult::make(request.pServer, [reply](bool bSaved) {
        if (!bSaved)
            reply->setRet(AUTOTEST_SCREENSHOT_FAILED);
        reply->send();
    });
    OneShotResult::limit(saved, kScreenShotWaitMs);
    QMetaObject::invokeMethod(
        app, [file, saved] { saved->give(saveScreenShot(file, "png")); }, Qt::QueuedConnection);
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
    // The flag may outlive a start that failed while another session took the recorder.
    state.m_bRecord = state.m_bRecord && recorder->isRecordingFor(request.nSessionID);
    request.answer["bRecord"] = false;
    if (state.m_bRecord) {
        state.m_bRecord = false;
        const QString recorded = recorder->current()->params().filePath;
        const ResultPath result = resultPathOf(request, QFileInfo(recorded).path());
        const std::shared_ptr<AutoTestReply> reply = request.answerLater();
        recorder->stopScreenRecord(request.pServer, [reply, result](bool bComplete) {
            if (bComplete)
                answerResultPath(reply->answer(), result);
            else
                reply->setRet(AUTOTEST_SCREEN_STOP_FAILED);
            reply->send();
        });
        return;
    }
    const QString file =
        folder + AutoTestFolders::clockFileName(QStringLiteral("/ScreenRecord_%1_%2_%3.mp4"));
    recorder->setRecordParams(QVariantMap{{QStringLiteral("width"), 1920},
                                          {QStringLiteral("height"), 1080},
                                          {QStringLiteral("fps"), 24},
                                          {QStringLiteral("filePath"), file}});
    startRecorder(
        request, &AutoTestState::m_bRecord, "bRecord", AUTOTEST_SCREEN_START_FAILED,
        [recorder](int id) { return recorder->isRecordingFor(id); },
        [&](RecorderResult opened) {
            return recorder->startScreenRecord(request.nSessionID, request.pServer, opened);
        });
}

void toggleAudioRecord(AutoTestRequest& request)
{
    QString folder;
    if (!prepareCaseFolder(request, folder))
        return;
    AutoTestState& state = request.state;
    AudioRecorderThread* recorder = AudioRecorderThread::getInstance();
    state.m_bAudioRecord = state.m_bAudioRecord && recorder->isRecordingFor(request.nSessionID);
    request.answer["bAudioRecord"] = false;
    if (state.m_bAudioRecord) {
        // The recording ends whatever the WAV becomes.
        state.m_bAudioRecord = false;
        const std::string recorded = QFileInfo(recorder->targetPath()).path().toStdString();
        const std::shared_ptr<AutoTestReply> reply = request.answerLater();
        recorder->stop(request.pServer, [reply, recorded](bool bWritten) {
            if (bWritten)
                reply->answer()["ResultFilePath"] = recorded;
            else
                reply->setRet(AUTOTEST_AUDIO_STOP_FAILED);
            reply->send();
        });
        return;
    }
    const QString file =
        folder + AutoTestFolders::clockFileName(QStringLiteral("/AudioRecord_%1_%2_%3.wav"));
    startRecorder(
        request, &AutoTestState::m_bAudioRecord, "bAudioRecord", AUTOTEST_AUDIO_START_FAILED,
        [recorder](int id) { return recorder->isRecordingFor(id); },
        [&](RecorderResult started) {
            return recorder->start(request.nSessionID, file, request.pServer, started);
        });
}
