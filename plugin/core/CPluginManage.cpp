/*
 * Implements the dispatcher's core. Construction wires the status sampler, the custom-voice events
 * and three signals that carry functions: blocking and queued ones to the GUI-thread object, and
 * one back to its own thread. It then moves the object onto a new worker thread. A page message
 * enters onRecvWebsocketMsg, is parsed and size-checked, and goes by its "MainType" to a handler
 * from mainTypeTable, with read errors turned into a failure answer. While a request waits, m_wait
 * keeps reading the link and calls back answerDuringWait, refuseDuringWait or leaveDeviceAtOnce.
 */
#include "CPluginManage.h"

#include <QScopeGuard>
#include <QThread>

#include "CGetSystemStatus.h"
#include "FolderOpener.h"
#include "MainThreadObject.h"
#include "common/FailureAnswer.h"
#include "common/JsonText.h"
#include "common/PipeFrame.h"
#include "plugin/base/CDataCenter.h"
#include "plugin/base/CTQConnect.h"
#include "plugin/base/LightWeightLog.h"
#include "plugin/base/PluginJson.h"
#include "plugin/base/PluginResult.h"
#include "plugin/media/VoiceCustom.h"
#include "requests/ConcurrentCalls.h"

namespace {

// Set by the constructor and not cleared here; instance() gives the last dispatcher constructed,
// or null before any.
CPluginManage* g_pPluginManage = nullptr;

} // namespace

CPluginManage::CPluginManage(const QString& wndHandle, int sessionID, QObject* parent,
                             std::unique_ptr<SystemFigures> figures)
    : QObject(parent), m_strWndHandle(wndHandle), m_nSessionID(sessionID),
      m_wait([this](const QByteArray& text) { return answerDuringWait(text); },
             [this](const QByteArray& text) { refuseDuringWait(text); },
             [this] { leaveDeviceAtOnce(); })
{
    // Taken before moveToThread, so it is the constructing thread; returnToMainThreadSync compares
    // against it.
    m_pGuiThread = QThread::currentThread();
    g_pPluginManage = this;

    // Children move with their parent in moveToThread, so the sampler's timer ends up on the
    // worker thread.
    m_pSystemStatus = new CGetSystemStatus(std::move(figures), this);
    m_pFolderOpener = new FolderOpener(this);
    connect(m_pSystemStatus, &CGetSystemStatus::sendSystemStatusSig, this,
            &CPluginManage::onSendSystemStatus);

    // The custom alarm voice reports to the page through the dispatcher's thread. Queued also
    // when the dispatcher itself stops a recording, so that its last progress events, still
    // on their way from the capture thread, go out before the stop.
    connect(
        VoiceCustom::getInstance(), &VoiceCustom::VoiceRecordTime, this,
        [this](const QString& text) { sendWebSocketMsg(text, true); }, Qt::QueuedConnection);

    MainThreadObject* mainThreadObject = MainThreadObject::getInstance();
    // The emitting thread blocks until the GUI thread has run f, which is why f can hand results
    // back through references. Emitting this on the GUI thread itself would deadlock, so
    // returnToMainThreadSync runs f directly there.
    connect(this, &CPluginManage::returnToMainThreadSyncSig, mainThreadObject,
            &MainThreadObject::onReturnToMainThread, Qt::BlockingQueuedConnection);
    connect(this, &CPluginManage::returnToMainThreadAsyncSig, mainThreadObject,
            &MainThreadObject::onReturnToMainThread, Qt::QueuedConnection);
    // Auto connection, decided at emit time: from another thread the call is queued to the
    // dispatcher's thread; on that thread it runs at once.
    connect(this, &CPluginManage::returnToThisThreadSig, this,
            [](const std::function<void(void)>& f) { f(); });

    // The device library learns the page's account before it starts.
    CTQConnect* connection = CTQConnect::GetInstance();
    const SdkSettings& sdk = CDataCenter::getInstance()->sdkSettings();
    if (sdk.bApplied)
        connection->SetSDKInfo(sdk.account, sdk.userData, sdk.bUseAccount);
    connection->InitOstrel(&CPluginManage::DisconnectFunction, this);

    m_pWorkerThread = new QThread;
    m_pWorkerThread->setObjectName(QStringLiteral("dispatcher"));
    // Direct connection: the lambda runs on the new thread as it starts, before that thread
    // handles any queued event.
    connect(
        m_pWorkerThread, &QThread::started, this,
        [this] { OstrelLoader::setCallRunner(&m_deviceCalls); }, Qt::DirectConnection);
    // Moved before start, so every queued signal to this object is handled on the worker thread.
    moveToThread(m_pWorkerThread);
    m_pWorkerThread->start();
}

CPluginManage* CPluginManage::instance()
{
    return g_pPluginManage;
}

// quit only asks the event loop to end; wait gives false when the thread still runs after
// timeoutMs.
bool CPluginManage::stopWorkerThread(int timeoutMs)
{
    m_pWorkerThread->quit();
    return m_pWorkerThread->wait(timeoutMs);
}

void CPluginManage::onRecvWebsocketMsg(const QString& msg)
{
    const char* const function = "CPluginManage::onRecvWebsocketMsg";
    const QByteArray text = msg.toUtf8();
    Json::Value request;
    const bool parsed = JsonText::parseObject(text, request);
    // Logged before the page-gone check, so messages arriving after the page left still show in
    // the log.
    printPluginPageMessage(QStringLiteral("RecvWeb msg="), msg, function);
    if (m_bPageGone) {
        printPluginLog(QStringLiteral("the page has gone, not handled"), function);
        return;
    }
    if (!parsed) {
        // Not a request at all: the page still hears that it was not handled.
        sendFailureAnswer(Json::Value());
        return;
    }
    // Checked after parsing so the failure answer can be shaped from the request's keys.
    if (text.size() > kMaxRequestBytes) {
        printPluginLog(QStringLiteral("request of %1 bytes is longer than %2")
                           .arg(text.size())
                           .arg(kMaxRequestBytes),
                       function, LOG_ERROR);
        sendFailureAnswer(request);
        return;
    }
    // Reset for every request, nested ones included; answerDuringWait restores the waiting
    // request's flag afterwards.
    m_bRequestAnswered = false;
    // A request arriving while another waits is nested: only the outermost one starts and ends the
    // wait's request state and runs the work left for after it.
    const bool outermost = !m_wait.isWaiting();
    if (outermost)
        m_wait.requestStarted();
    // The guard ends the request on every exit, including an exception that is not a
    // std::exception and passes through uncaught.
    const auto ended = qScopeGuard([&] {
        if (outermost)
            m_wait.requestEnded();
    });
    try {
        dispatchRequest(request);
    } catch (const JsonKeyMissing& missing) {
        // Read before the handler changed anything: nothing has changed.
        printPluginLog(QString::fromUtf8(missing.what()), function, LOG_ERROR);
        // A handler that answered before throwing keeps its answer; no second one is sent.
        if (!m_bRequestAnswered)
            sendFailureAnswer(request);
    } catch (const std::exception&) {
        // A key of the wrong type, or a number outside 32 bits: the handler read its keys
        // before it changed anything.
        printPluginLog(QStringLiteral("can not analyze json"), function, LOG_ERROR);
        if (!m_bRequestAnswered)
            sendFailureAnswer(request);
    }
    // Runs before the guard ends the request, so the work left behind still happens within it.
    if (outermost)
        runAfterRequest();
}

void CPluginManage::runAfterRequest()
{
    // Takes one item at a time from the front, so work that an item adds is run too, in order;
    // once the page has gone the loop stops and clear drops the rest.
    while (!m_afterRequest.empty() && !m_bPageGone) {
        const std::function<void()> work = m_afterRequest.front();
        m_afterRequest.erase(m_afterRequest.begin());
        work();
    }
    m_afterRequest.clear();
}

void CPluginManage::dispatchRequest(const Json::Value& request)
{
    const int mainType = jsonInt(request, "MainType");
    // A "MainType" of 0 gets no answer at all.
    if (mainType == 0)
        return;
    const auto& table = mainTypeTable();
    const auto handler = table.find(mainType);
    if (handler == table.end())
        sendDefaultAnswer(request);
    else
        (this->*handler->second)(request);
}

Json::Value CPluginManage::answerFor(const Json::Value& request)
{
    Json::Value answer(Json::objectValue);
    // Copies the request's identifying keys as they are, null for a missing one, so the page can
    // match the answer to its request.
    answer["Msg"] = request["MainType"];
    answer["SubMsg"] = request["SubType"];
    answer["MsgID"] = request["MsgID"];
    return answer;
}

void CPluginManage::sendDefaultAnswer(const Json::Value& request)
{
    Json::Value answer = answerFor(request);
    answer["Ret"] = kRetUnsupported;
    sendJson(answer);
}

void CPluginManage::sendFailureAnswer(const Json::Value& request)
{
    Json::Value answer;
    // When forRequest gives false, nothing is sent.
    if (FailureAnswer::forRequest(request, answer))
        sendJson(answer);
}

void CPluginManage::sendJson(const Json::Value& message, bool log)
{
    // Answers carry "Msg"; events do not. Library threads answer requests of the past.
    if (message.isMember("Msg") && QThread::currentThread() == thread())
        m_bRequestAnswered = true;
    sendWebSocketMsg(messageText(message), log);
}

void CPluginManage::sendWebSocketMsg(const QString& msg, bool log)
{
    const char* const function = "CPluginManage::sendWebSocketMsg";
    if (log)
        printPluginLog(msg, function);
    // A UTF-16 unit takes at most three UTF-8 bytes: most messages need no conversion here.
    if (msg.size() <= kPipeFrameMaxPayload / 3 || msg.toUtf8().size() <= kPipeFrameMaxPayload) {
        emit sendWebSocketMsgSig(msg);
        return;
    }
    // Never a cut answer: the page gets the request's failure instead, an event is dropped.
    printPluginLog(QStringLiteral("message too long for the link"), function, LOG_ERROR);
    Json::Value message;
    // Only an answer, known by its "Msg" key, is replaced by a short failure with the same
    // identifying keys; an oversized event is logged and dropped.
    if (JsonText::parseObject(msg.toUtf8(), message) && message.isMember("Msg")) {
        Json::Value failure(Json::objectValue);
        failure["Msg"] = message["Msg"];
        failure["SubMsg"] = message["SubMsg"];
        failure["MsgID"] = message["MsgID"];
        failure["Ret"] = kRetFailed;
        emit sendWebSocketMsgSig(messageText(failure));
    }
}

void CPluginManage::returnToMainThreadSync(const std::function<void(void)>& f)
{
    // On the GUI thread f runs inline; on the worker thread f is posted and the worker waits
    // through m_wait so it keeps serving the link; on any other thread the blocking connection is
    // used.
    if (QThread::currentThread() == m_pGuiThread) {
        f();
    } else if (QThread::currentThread() == thread()) {
        // The GUI thread may itself wait for the device: the page is not kept waiting.
        WaitLatch done;
        emit returnToMainThreadAsyncSig([&f, &done] {
            OpenOnExit opened(done);
            f();
        });
        m_wait.wait(done);
    } else {
        emit returnToMainThreadSyncSig(f);
    }
}

void CPluginManage::returnToMainThreadAsync(const std::function<void(void)>& f)
{
    emit returnToMainThreadAsyncSig(f);
}

void CPluginManage::returnToThisThread(const std::function<void(void)>& f)
{
    emit returnToThisThreadSig(f);
}

void CPluginManage::onPageGone()
{
    // Set before m_wait is told, so whatever the wait releases already sees the page gone.
    m_bPageGone = true;
    m_wait.pageGone();
}

void CPluginManage::DeviceCalls::run(const std::function<void()>& call)
{
    // Inside a wait the call runs inline; otherwise runConcurrently runs it as one task and the
    // worker thread waits through m_wait, serving the link meanwhile.
    if (m_manage.m_wait.isWaiting()) {
        call();
        return;
    }
    runConcurrently(
        1, [&call](int) { call(); }, [this](WaitLatch& done) { m_manage.waitForCalls(done); });
}

bool CPluginManage::answerDuringWait(const QByteArray& text)
{
    if (m_bPageGone)
        return false;
    Json::Value request;
    // False, leaving the message to wait its turn, only when it parses, fits the size limit and is
    // not answered during waits; unreadable or oversized texts are handled at once, which only
    // sends their failure answer.
    if (JsonText::parseObject(text, request) && text.size() <= kMaxRequestBytes &&
        !isAnsweredDuringWaits(request))
        return false;
    // The waiting request's own state is its own.
    const bool answered = m_bRequestAnswered;
    onRecvWebsocketMsg(QString::fromUtf8(text));
    // Restored so the nested request's answer does not count for the waiting one.
    m_bRequestAnswered = answered;
    return true;
}

void CPluginManage::refuseDuringWait(const QByteArray& text)
{
    const char* const function = "CPluginManage::refuseDuringWait";
    printPluginPageMessage(QStringLiteral("RecvWeb msg="), QString::fromUtf8(text), function);
    printPluginLog(QStringLiteral("too many requests wait their turn, refused"), function,
                   LOG_WARNING);
    Json::Value request;
    Json::Value answer;
    // A text that does not parse, or gets no failure shape, gets no answer.
    if (!JsonText::parseObject(text, request) || !FailureAnswer::forRequest(request, answer))
        return;
    answer["Ret"] = kRetNoRoom;
    // Not through sendJson: the waiting request has not been answered by this.
    sendWebSocketMsg(messageText(answer), true);
}

void CPluginManage::leaveDeviceAtOnce()
{
    // Skipped while onDisconnect is already logging out.
    if (m_bLoggingOut)
        return;
    printPluginLog(QStringLiteral("the page has gone while a request waits: logout now"),
                   "CPluginManage::leaveDeviceAtOnce");
    CTQConnect* connection = CTQConnect::GetInstance();
    // lColorLoginID is ended first, then lLoginID; an ID of 0 or below means none is held.
    if (m_devInfo.lColorLoginID > 0)
        connection->DisconnectDevice(m_devInfo.lColorLoginID);
    if (m_devInfo.lLoginID > 0)
        connection->DisconnectDevice(m_devInfo.lLoginID);
}

void CPluginManage::onDisconnect()
{
    m_bLoggingOut = true; // the log-out itself needs no early one
    // Handled as a log-out request with no keys.
    onMainMsgLogout(Json::Value(Json::objectValue));
}
