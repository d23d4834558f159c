#pragma once

#include <map>
#include <set>

#include <QJsonDocument>
#include <QJsonObject>
#include <QObject>
#include <QQueue>
#include <QTemporaryDir>

#include "host/autotest/requests/AutoTestSessions.h"
#include "tests/support/ChildProcess.h"

// Runs automatic-test requests in this process, as the browser web-socket server does, over
// a result root of its own; the log goes below a temporary folder. Requests come from session
// 7 unless a test names another. Answers given later arrive while a test waits for them. At its
// end every session it served ends, and what they started has stopped.
class AutoTestHarness
{
public:
    static constexpr int kSession = 7;

    AutoTestHarness();
    ~AutoTestHarness();

    // The answer to `request` (a JSON object text), parsed, waiting for it; an empty object
    // when none came.
    QJsonObject ask(const QByteArray& request, int nSessionID = kSession);
    QByteArray askRaw(const QByteArray& request, int nSessionID = kSession);
    // Hands the request over without waiting; its answer is the session's next one.
    void send(const QByteArray& request, int nSessionID = kSession);
    // The session's next answer, waiting up to `timeoutMs` for it; empty when none came.
    QByteArray nextAnswer(int nSessionID = kSession, int timeoutMs = kTestWaitMs);
    // Answers that have come and were not taken yet.
    int pendingAnswers(int nSessionID = kSession) { return m_answers[nSessionID].size(); }
    // Hands a plug-in answer with "Msg" 302 to the session's state, as it passes the server.
    void pluginAnswer(const QByteArray& answer, int nSessionID = kSession);
    // The plug-in's answers that give the session the result root and the report folder.
    void knowFolders(int nSessionID = kSession);
    // The same naming other folders, as they are.
    void knowFolders(const QString& resultRoot, const QString& reportFolder,
                     int nSessionID = kSession);
    // As the browser session closes; returns once the tests it started have stopped.
    void endSession(int nSessionID = kSession);
    // Waits until no request waits or runs and no session's end is under way.
    bool waitUntilIdle();

    AutoTestState& state(int nSessionID = kSession) { return m_sessions.stateOf(nSessionID); }
    QString root() const { return m_root.path() + QStringLiteral("/result"); }
    QString reportFolder() const { return m_root.path() + QStringLiteral("/report"); }
    QString path(const QString& relative) const { return m_root.filePath(relative); }

private:
    QTemporaryDir m_root;
    QObject m_context; // later answers are completed on this object's thread, the test's
    std::map<int, QQueue<QByteArray>> m_answers;
    std::set<int> m_served;
    AutoTestSessions m_sessions;
};
