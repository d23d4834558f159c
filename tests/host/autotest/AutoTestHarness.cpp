/*
 * Drives the host's session handler in process, without sockets. Requests go in through `send` or
 * `ask`. Each line the handler answers is put in a queue for its session id, and `nextAnswer`
 * takes lines from that queue in order. Every session id used is remembered, so the destructor can
 * end them all and wait until the handler is idle. `pluginAnswer` and `knowFolders` play the
 * plug-in's side by handing the handler a parsed answer.
 */
#include "AutoTestHarness.h"

#include <QDir>

#include "common/JsonText.h"
#include "host/core/CLogWriter.h"

AutoTestHarness::AutoTestHarness()
    : m_sessions([this](int id, const QByteArray& line) { m_answers[id].enqueue(line); },
                 &m_context)
{
    // Log files go under the harness root, with no purging.
    CLogWriter::getInstance()->setLogRoot(m_root.filePath(QStringLiteral("Log")), LOG_PURGE_NONE);
}

AutoTestHarness::~AutoTestHarness()
{
    // Ending every served session before waiting leaves the handler no work when the members are
    // destroyed.
    for (int nSessionID : m_served)
        m_sessions.endSession(nSessionID);
    waitUntilIdle();
}

void AutoTestHarness::send(const QByteArray& request, int nSessionID)
{
    m_served.insert(nSessionID);
    m_sessions.handle(request, nSessionID);
}

void AutoTestHarness::endSession(int nSessionID)
{
    m_sessions.endSession(nSessionID);
    waitUntilIdle();
}

bool AutoTestHarness::waitUntilIdle()
{
    return waitUntil([this] { return m_sessions.isIdle(); }, kTestWaitMs);
}

QByteArray AutoTestHarness::nextAnswer(int nSessionID, int timeoutMs)
{
    QQueue<QByteArray>& answers = m_answers[nSessionID];
    // An empty byte array means no answer came within `timeoutMs`.
    if (answers.isEmpty() && !waitUntil([&] { return !answers.isEmpty(); }, timeoutMs))
        return {};
    return answers.dequeue();
}

QByteArray AutoTestHarness::askRaw(const QByteArray& request, int nSessionID)
{
    send(request, nSessionID);
    // A request that is no JSON object is never answered: nothing to wait for.
    Json::Value parsed;
    return JsonText::parseObject(request, parsed) ? nextAnswer(nSessionID) : QByteArray();
}

QJsonObject AutoTestHarness::ask(const QByteArray& request, int nSessionID)
{
    return QJsonDocument::fromJson(askRaw(request, nSessionID)).object();
}

void AutoTestHarness::pluginAnswer(const QByteArray& answer, int nSessionID)
{
    m_served.insert(nSessionID);
    Json::Value parsed;
    // An answer that is not a JSON object is dropped; the session is still recorded as served.
    if (JsonText::parseObject(answer, parsed))
        m_sessions.takePluginAnswer(nSessionID, parsed);
}

void AutoTestHarness::knowFolders(int nSessionID)
{
    // Both folders are created before the plug-in answer naming them is handed to the handler.
    QDir().mkpath(root());
    QDir().mkpath(reportFolder());
    knowFolders(root(), reportFolder(), nSessionID);
}

void AutoTestHarness::knowFolders(const QString& resultRoot, const QString& reportFolder,
                                  int nSessionID)
{
    const QJsonObject answer{{"Msg", 302},
                             {"SubMsg", 3},
                             {"Ret", 100},
                             {"ResultFilePath", resultRoot},
                             {"ExportTestResultPath", reportFolder}};
    pluginAnswer(QJsonDocument(answer).toJson(QJsonDocument::Compact), nSessionID);
}
