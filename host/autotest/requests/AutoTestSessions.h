#pragma once

#include <map>
#include <memory>

#include <QByteArray>

#include <json/value.h>

#include "AutoTestReply.h"
#include "host/core/AutoTestState.h"

class QObject;

// The automatic tests of every browser session. Each session has a state of its own (folders,
// reports, recording flags), and the services that exist once per process (mail check, FTP
// test, screen and audio recorder) belong to the session that started them: a session's end
// stops only its own. Used on the browser web-socket server's thread.
class AutoTestSessions
{
public:
    // `send` takes every answer line to its session's page.
    explicit AutoTestSessions(AutoTestSender send) : m_send(std::move(send)) {}

    // Answers a "MainType" 301 request of a session (CAutoTestHandler::handle); `pServer` is
    // the object on whose thread requests arrive and later answers are completed.
    void handle(const QByteArray& msg, int nSessionID, QObject* pServer);
    // A plug-in answer with "Msg" 302 on its way to the session's page.
    void takePluginAnswer(int nSessionID, const Json::Value& answer);
    // Stops the session's tests and recordings and forgets its state.
    void endSession(int nSessionID);

    // The session's state, made empty on first use.
    AutoTestState& stateOf(int nSessionID) { return *stateHandle(nSessionID); }

private:
    const std::shared_ptr<AutoTestState>& stateHandle(int nSessionID);

    AutoTestSender m_send;
    std::map<int, std::shared_ptr<AutoTestState>> m_states;
};
