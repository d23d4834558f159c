/*
 * Builds the dispatcher's surroundings in a temporary folder: a quiet log, a simulated window tree
 * installed as the native window layer with a browser window titled after kTitle and a page child,
 * the device library and device program, and then the dispatcher itself. Messages the dispatcher
 * sends are parsed on the test's thread, and all except system status events are appended to
 * m_messages. exchange places a request between two freshly numbered probes in a single queued
 * call and cuts out what falls between the probes' answers. answerTo, waitForEvent and onWorker
 * all work on that list or that thread. start must succeed before the other methods use
 * m_pDispatcher.
 */
#include "DispatcherFixture.h"

#include <QFile>
#include <QJsonDocument>
#include <QTest>

#include "plugin/base/CrossThreadTypes.h"
#include "plugin/core/CPluginManage.h"
#include "tests/platform/ostrel/OstrelLibrary.h"
#include "tests/plugin/media/PluginTestLog.h"

const QString DispatcherFixture::kTitle = QStringLiteral("Web Viewer");

bool DispatcherFixture::start(const QString& deviceFile)
{
    if (!m_folder.isValid() || !m_bin.isValid())
        return false;
    PluginTestLog::useQuietApplicationFolder(m_folder.path());
    // The fixture's own window tree becomes the instance the native window layer uses, so it must
    // outlive the dispatcher's use of it.
    NativeWindows::setInstance(&m_windows);
    m_browser = m_windows.addWindow(0, "Chrome_WidgetWin_1", "Devices - " + kTitle,
                                    QRect(100, 80, 900, 700));
    m_page = m_windows.addWindow(m_browser, "Chrome_RenderWidgetHostHWND", QString(),
                                 QRect(0, 60, 900, 640));
    m_windows.setForeground(m_browser);
    if (!loadOstrelLibrary(m_bin) || !m_device.start(deviceFile))
        return false;
    registerCrossThreadTypes();
    m_pDispatcher = new CPluginManage(QString(), 7);
    connect(m_pDispatcher, &CPluginManage::sendWebSocketMsgSig, this,
            &DispatcherFixture::onMessage);
    return true;
}

void DispatcherFixture::onMessage(const QString& text)
{
    const QJsonObject message = jsonObject(text);
    // Status events are dropped so they never shift the indexes that exchange and waitForEvent
    // work with.
    if (isSystemStatusEvent(message))
        return;
    m_messages.append(message);
}

QList<QJsonObject> DispatcherFixture::exchange(const QJsonObject& request)
{
    // Each call takes two new numbers, for example probe-1 and probe-2 and then probe-3 and
    // probe-4, so an answer from an earlier exchange can never match.
    const QString before = QStringLiteral("probe-%1").arg(++m_nProbe);
    const QString after = QStringLiteral("probe-%1").arg(++m_nProbe);
    const auto probe = [](const QString& id) {
        return QStringLiteral(R"({"MainType":35,"SubType":0,"MsgID":"%1"})").arg(id);
    };
    const QString text = QString::fromUtf8(QJsonDocument(request).toJson(QJsonDocument::Compact));
    CPluginManage* dispatcher = m_pDispatcher;
    // All three calls run in one functor, back to back on the worker thread, so no other queued
    // request can fall between them.
    QMetaObject::invokeMethod(dispatcher, [=] {
        dispatcher->onRecvWebsocketMsg(probe(before));
        dispatcher->onRecvWebsocketMsg(text);
        dispatcher->onRecvWebsocketMsg(probe(after));
    });
    const auto indexOf = [this](const QString& id) {
        // The search runs from the newest message backwards and returns the latest one with that
        // "MsgID", or -1.
        for (int i = m_messages.size() - 1; i >= 0; --i) {
            if (m_messages[i].value("MsgID") == id)
                return i;
        }
        return -1;
    };
    // After 60 s without the second probe's answer, the result is empty.
    if (!waitUntil([&] { return indexOf(after) >= 0; }, 60000))
        return {};
    // Example: the first probe is answered at 4 and the second at 7, so first is 5 and mid(5, 2)
    // returns messages 5 and 6.
    const int first = indexOf(before) + 1;
    return m_messages.mid(first, indexOf(after) - first);
}

QJsonObject DispatcherFixture::answerTo(const QJsonObject& request)
{
    const QList<QJsonObject> messages = exchange(request);
    // The result is an empty object on time-out or when nothing fell between the probes.
    return messages.isEmpty() ? QJsonObject() : messages.last();
}

QJsonObject DispatcherFixture::loginRequest(const QString& serial, const QString& password,
                                            const QJsonObject& extra)
{
    QJsonObject device{{"LoginType", 0},
                       {"IP", "127.0.0.1"},
                       {"Port", m_device.port(serial)},
                       {"User", "admin"},
                       {"Password", password}};
    QJsonObject request{{"MainType", 8},    {"SubType", 0},    {"MsgID", 1},
                        {"Device", device}, {"Title", kTitle}, {"Browse", 2}};
    // insert replaces existing keys, so `extra` can override any field, including "MsgID" 1.
    for (auto it = extra.begin(); it != extra.end(); ++it)
        request.insert(it.key(), it.value());
    return request;
}

QJsonObject DispatcherFixture::waitForEvent(int mark, int mainEvent, int subEvent, int timeoutMs)
{
    // The search starts at index `mark`.
    const int found = waitForMessage(
        m_messages, mark,
        [&](const QJsonObject& message) { return isEvent(message, mainEvent, subEvent); },
        timeoutMs);
    return found < 0 ? QJsonObject() : m_messages[found];
}

void DispatcherFixture::onWorker(const std::function<void()>& f)
{
    // As in DispatcherProbe, the flag is set after `f` returns, and the test thread polls it.
    bool done = false;
    m_pDispatcher->returnToThisThread([&] {
        f();
        done = true;
    });
    waitUntil([&] { return done; });
}
