#include "AutoTestSessions.h"

#include "CAutoTestHandler.h"
#include "host/autotest/capture/AutoTestRecordings.h"

QByteArray AutoTestSessions::handle(const QByteArray& msg, int nSessionID, QObject* pServer)
{
    return CAutoTestHandler::handle(msg, nSessionID, stateOf(nSessionID), pServer);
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
    endAutoTestSession(it->second, nSessionID);
    m_states.erase(it);
}
