#include "AutoTestSessions.h"

#include "CAutoTestHandler.h"
#include "host/autotest/capture/AutoTestRecordings.h"

void AutoTestSessions::handle(const QByteArray& msg, int nSessionID, QObject* pServer)
{
    CAutoTestHandler::handle(msg, nSessionID, stateHandle(nSessionID), pServer, m_send);
}

void AutoTestSessions::takePluginAnswer(int nSessionID, const Json::Value& answer)
{
    stateOf(nSessionID).takePluginAnswer(answer);
}

void AutoTestSessions::endSession(int nSessionID)
{
    const auto it = m_states.find(nSessionID);
    if (it == m_states.end())
        return; // a session that never asked for a test owns nothing
    endAutoTestSession(*it->second, nSessionID);
    m_states.erase(it);
}

const std::shared_ptr<AutoTestState>& AutoTestSessions::stateHandle(int nSessionID)
{
    std::shared_ptr<AutoTestState>& state = m_states[nSessionID];
    if (!state)
        state = std::make_shared<AutoTestState>();
    return state;
}
