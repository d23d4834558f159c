/*
 * Each reply gets its own ReplyWriter on the network thread, which deletes itself in end. push
 * writes what the socket takes and then waits for writability under a stall timer. end closes the
 * connection whether the reply finished or failed.
 */
#include "ReplyWriter.h"

#include "ClientConnection.h"
#include "NetworkThread.h"
#include "SendLimits.h"

void ReplyWriter::send(int socket, std::unique_ptr<OutgoingReply> reply)
{
    std::shared_ptr<OutgoingReply> held(std::move(reply));
    NetworkThread::post([socket, held] { (new ReplyWriter(socket, held))->push(); });
}

ReplyWriter::ReplyWriter(int socket, std::shared_ptr<OutgoingReply> reply)
    : m_nSocket(socket), m_reply(std::move(reply)), m_writable(socket, QSocketNotifier::Write)
{
    m_writable.setEnabled(false);
    connect(&m_writable, &QSocketNotifier::activated, this, &ReplyWriter::push);
    m_stalled.setSingleShot(true);
    connect(&m_stalled, &QTimer::timeout, this, &ReplyWriter::end);
}

void ReplyWriter::push()
{
    if (m_reply->push(m_nSocket) != OutgoingReply::Progress::Pending) {
        end();
        return;
    }
    m_writable.setEnabled(true);
    // The timer restarts on every push, so only a socket that stays unwritable for kWriteStallMs
    // is given up.
    m_stalled.start(kWriteStallMs);
}

void ReplyWriter::end()
{
    m_writable.setEnabled(false);
    m_stalled.stop();
    closeConnection(m_nSocket);
    deleteLater();
}
