/*
 * Sends a request's answer once and releases the lane ticket it holds.
 */
#include "AutoTestReply.h"

#include "common/JsonText.h"
#include "common/LogMask.h"
#include "host/autotest/TestServiceLog.h"

void AutoTestReply::send()
{
    if (m_bSent)
        return;
    m_bSent = true;
    const QByteArray text = JsonText::compact(m_answer) + '\n';
    testServiceLog(QStringLiteral("ReqMsg:%1").arg(messageForLog(m_answer)),
                   "WebSocketServerThread::onMainMsgAutoTest");
    if (m_sender)
        m_sender(m_nSessionID, text);
    // Dropping the ticket only after sending lets the lane's next task start once this answer has
    // gone.
    m_hold.reset();
}
