#pragma once

#include <functional>
#include <memory>

#include <QByteArray>

#include <json/value.h>

// Sends an answer line to a session's page (unencrypted).
using AutoTestSender = std::function<void(int nSessionID, const QByteArray& line)>;

// The one answer of a "MainType" 301 request. The frame sends it when the operation returns,
// unless the operation takes it to answer later (a recorder that opens its device, a
// screenshot taken on the GUI thread, work that runs on a thread of its own); it is then sent
// from the server's thread once the operation has finished.
class AutoTestReply
{
public:
    AutoTestReply(int nSessionID, AutoTestSender sender)
        : m_nSessionID(nSessionID), m_sender(std::move(sender))
    {
    }

    Json::Value& answer() { return m_answer; }
    void setRet(int code) { m_answer["Ret"] = code; }
    int sessionId() const { return m_nSessionID; }

    // Whether the operation sends the answer itself (an operation that failed with an
    // exception leaves it to the frame again).
    void setDeferred(bool bDeferred) { m_bDeferred = bDeferred; }
    bool isDeferred() const { return m_bDeferred; }
    // Logs and sends the answer, compact JSON ended by a line feed; only the first call sends.
    void send();
    // Keeps `hold` (a lane's ticket) until the answer has been sent.
    void holdUntilSent(std::shared_ptr<const void> hold) { m_hold = std::move(hold); }

private:
    int m_nSessionID;
    AutoTestSender m_sender;
    Json::Value m_answer;
    bool m_bDeferred = false;
    bool m_bSent = false;
    std::shared_ptr<const void> m_hold;
};
