/*
 * Keeps one AutoTestState per session in m_states, made on first use by stateHandle, and passes
 * each request with that state, the server, the sender and the shared lanes to
 * CAutoTestHandler::handle. endSession queues the end of the session's mail and FTP tests in their
 * lanes, stops its recordings, then drops its lane bookkeeping and its state.
 */
#include "AutoTestSessions.h"

#include <QCoreApplication>

#include "CAutoTestHandler.h"
#include "MailFtpTestRequests.h"
#include "host/autotest/capture/AutoTestRecordings.h"
#include "host/autotest/probe/StreamDetection.h"

AutoTestSessions::AutoTestSessions(AutoTestSender send, QObject* server)
    : m_send(std::move(send)), m_pServer(server), m_lanes(server)
{
    // A Sentamo killed while a stream detection ran left the device's password there.
    StreamDetection::clearSecrets(
        StreamDetection::iniPathIn(QCoreApplication::applicationDirPath()));
}

void AutoTestSessions::handle(const QByteArray& msg, int nSessionID)
{
    CAutoTestHandler::handle(msg, nSessionID, stateHandle(nSessionID), m_pServer, m_send, m_lanes);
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
    endMailAndFtpTests(m_lanes, m_pServer, nSessionID);
    stopAutoTestRecordings(*it->second);
    m_lanes.forgetSession(nSessionID);
    // Queued lane tasks hold only a weak pointer to this state, so once it is erased they return
    // without answering.
    m_states.erase(it);
}

const std::shared_ptr<AutoTestState>& AutoTestSessions::stateHandle(int nSessionID)
{
    // operator[] inserts an empty pointer for a new ID; filling it here makes every later call
    // return the same state.
    std::shared_ptr<AutoTestState>& state = m_states[nSessionID];
    if (!state)
        state = std::make_shared<AutoTestState>();
    return state;
}
