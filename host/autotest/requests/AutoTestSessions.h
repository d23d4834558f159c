#pragma once

#include <map>
#include <memory>

#include <QByteArray>

#include <json/value.h>

#include "AutoTestLanes.h"
#include "AutoTestReply.h"
#include "host/core/AutoTestState.h"

class QObject;

// The automatic tests of every browser session. Each session has a state of its own (folders,
// reports, recording flags), and the services that exist once per process (mail check, FTP
// test, screen and audio recorder) belong to the session that started them: a session's end
// stops only its own. Used on the thread of the browser web-socket server, whose requests'
// long work runs on threads of their own.
class AutoTestSessions
{
public:
    // `send` takes every answer line to its session's page; requests arrive, and later answers
    // are completed, on the thread of `server`.
    AutoTestSessions(AutoTestSender send, QObject* server);

    // Answers a "MainType" 301 request of a session (CAutoTestHandler::handle).
    void handle(const QByteArray& msg, int nSessionID);
    // A plug-in answer with "Msg" 302 on its way to the session's page.
    void takePluginAnswer(int nSessionID, const Json::Value& answer);
    // Stops the session's tests and recordings and forgets its state. The mail check and the
    // FTP test stop in their lanes, after what the session asked before.
    void endSession(int nSessionID);
    // No request waits or runs, and no session's end is still under way.
    bool isIdle() const { return m_lanes.isIdle(); }

    // The session's state, made empty on first use.
    AutoTestState& stateOf(int nSessionID) { return *stateHandle(nSessionID); }

private:
    const std::shared_ptr<AutoTestState>& stateHandle(int nSessionID);

    AutoTestSender m_send;
    QObject* m_pServer;
    AutoTestLanes m_lanes;
    std::map<int, std::shared_ptr<AutoTestState>> m_states;
};
