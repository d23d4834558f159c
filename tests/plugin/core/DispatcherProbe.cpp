/*
 * Runs the command dispatcher inside the test's process and keeps every message it sends as a JSON
 * object, oldest first. Requests are queued onto the dispatcher's thread. Everything the
 * dispatcher emits comes back through onMessage into m_messages on the test's thread. answersTo
 * sends a probe request after the real one and keeps what arrives before the probe's answer.
 * waitFor and answer search the same list from a given index. The constructor must run first,
 * because it prepares the folder and registers the types before it makes the dispatcher.
 */
#include "DispatcherProbe.h"

#include <cstdio>

#include <QDir>
#include <QFile>

#include "platform/native/system/ScriptedSystemFigures.h"
#include "plugin/base/CrossThreadTypes.h"
#include "plugin/core/CPluginManage.h"
#include "plugin/media/LocalInfo.h"

namespace {

// Only the "MsgID" of this request matters. Its answer carries "probe", which marks where the
// answers to the request before it end.
const QString kProbe = QStringLiteral(R"({"MainType":35,"SubType":0,"MsgID":"probe"})");

bool isProbeAnswer(const QJsonObject& message)
{
    // This is a text comparison, so a numeric "MsgID" never counts as the probe's answer.
    return message.value("MsgID") == QJsonValue("probe");
}

} // namespace

DispatcherProbe::DispatcherProbe(const QString& appFolder)
{
    // The folder and the registration come before the dispatcher is built, so they are in place
    // when it starts.
    QDir().mkpath(appFolder);
    LocalSettings::setApplicationFolder(appFolder);
    registerCrossThreadTypes();
    m_pDispatcher =
        new CPluginManage(QString(), 7, nullptr, std::make_unique<ScriptedSystemFigures>());
    // The probe lives on the test's thread, so signals from the worker thread arrive queued there,
    // and m_messages is only touched on that thread.
    connect(m_pDispatcher, &CPluginManage::sendWebSocketMsgSig, this, &DispatcherProbe::onMessage);
}

DispatcherProbe::~DispatcherProbe()
{
    m_pDispatcher->stopWorkerThread(5000);
}

void DispatcherProbe::onMessage(const QString& msg)
{
    m_messages << jsonObject(msg);
}

void DispatcherProbe::request(const QString& text)
{
    // The pointer and the text are captured by value, because invokeMethod returns before the
    // queued functor runs on the dispatcher's thread.
    CPluginManage* dispatcher = m_pDispatcher;
    QMetaObject::invokeMethod(dispatcher,
                              [dispatcher, text] { dispatcher->onRecvWebsocketMsg(text); });
}

QList<QJsonObject> DispatcherProbe::answersTo(const QString& text)
{
    // Example: with 3 messages stored, the answers to `text` land at 3 and 4 and the probe's
    // answer lands at 5, so mid(3, 2) returns indexes 3 and 4.
    const int before = m_messages.size();
    request(text);
    request(kProbe);
    const int probe = waitForMessage(m_messages, before, isProbeAnswer);
    // If the probe's answer never comes, the result is one object holding "failure", which
    // answerTo then returns as the single answer.
    if (probe < 0)
        return {QJsonObject{{"failure", "no answer to the probe"}}};
    return m_messages.mid(before, probe - before);
}

QJsonObject DispatcherProbe::answerTo(const QString& text)
{
    const QList<QJsonObject> answers = answersTo(text);
    // With no answers this gives {"answers": 0}.
    return answers.size() == 1 ? answers[0] : QJsonObject{{"answers", answers.size()}};
}

QJsonObject DispatcherProbe::waitFor(const std::function<bool(const QJsonObject&)>& match, int from,
                                     int timeoutMs)
{
    const int found = waitForMessage(m_messages, from, match, timeoutMs);
    // On time-out the result is an empty object.
    return found < 0 ? QJsonObject() : m_messages[found];
}

QJsonObject DispatcherProbe::answer(int msg, int msgId, int from, int timeoutMs)
{
    return waitFor(
        [&](const QJsonObject& message) {
            // Both values are compared as numbers, so an answer whose "MsgID" is a string never
            // matches.
            return message.value("Msg") == QJsonValue(msg) &&
                   message.value("MsgID") == QJsonValue(msgId);
        },
        from, timeoutMs);
}

void DispatcherProbe::onWorker(const std::function<void()>& f)
{
    // `done` stays on this stack frame while waitUntil polls it, and the functor sets it only
    // after `f` has returned.
    bool done = false;
    m_pDispatcher->returnToThisThread([&] {
        f();
        done = true;
    });
    waitUntil([&] { return done; });
}

bool writeStandinProgram(const QString& path, const QByteArray& script)
{
    QFile file(path);
    // Truncate replaces an older script, and the shebang line is put in front of `script`.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write("#!/bin/sh\n" + script) < 0)
        return false;
    file.close();
    // Execute bits are added to the existing permissions only after the file is closed.
    return file.setPermissions(file.permissions() | QFile::ExeOwner | QFile::ExeUser);
}
