/*
 * Keeps, for each session id, either the messages that wait for a plug-in or the link they now go
 * to. send queues until attach hands a link over. attach then wires the link's signals to this
 * object's own, flushes the queue in order, and from then on send writes straight to the link.
 * close drops the entry and its link, and lose does the same and then reports it.
 */
#include "PluginSessions.h"

#include "PluginLink.h"
#include "SendLimits.h"

void PluginSessions::open(int nSessionID)
{
    // Reopening an id drops its old link and queue without emitting lost.
    close(nSessionID);
    m_sessions.insert(nSessionID, Session());
}

void PluginSessions::send(int nSessionID, const QByteArray& message)
{
    const auto it = m_sessions.find(nSessionID);
    if (it == m_sessions.end())
        return;
    if (it->link) {
        it->link->send(message);
        return;
    }
    it->waitingBytes += message.size();
    it->waiting << message;
    // The message that passes the limit is queued too, and lose then throws away the whole queue
    // with it.
    if (it->waitingBytes > kMaxQueuedBytes)
        lose(nSessionID, QStringLiteral("too many messages before the plug-in started"));
}

bool PluginSessions::isFull(int nSessionID) const
{
    const auto it = m_sessions.constFind(nSessionID);
    if (it == m_sessions.constEnd())
        return false;
    return it->link ? it->link->isFull() : it->waitingBytes > kPauseBytes;
}

void PluginSessions::setReadingPaused(int nSessionID, bool paused)
{
    const auto it = m_sessions.find(nSessionID);
    if (it == m_sessions.end())
        return;
    it->paused = paused;
    if (it->link)
        it->link->setReadingPaused(paused);
}

void PluginSessions::attach(int nSessionID, PluginLink* link)
{
    const auto it = m_sessions.find(nSessionID);
    // A second link for a session that already has one is closed in the same way as one for an
    // ended session.
    if (it == m_sessions.end() || it->link) {
        link->close();
        link->deleteLater();
        return;
    }
    link->setParent(this);
    it->link = link;
    connect(link, &PluginLink::messageReceived, this,
            [this, nSessionID](const QByteArray& payload) {
                emit messageReceived(nSessionID, payload);
            });
    connect(link, &PluginLink::lost, this,
            [this, nSessionID](const QString& reason) { lose(nSessionID, reason); });
    connect(link, &PluginLink::drained, this, [this, nSessionID] { emit drained(nSessionID); });
    // The pause asked for before the link came is applied before anything is sent or read.
    link->setReadingPaused(it->paused);
    // The loop sends from a local copy while the session's queue is already empty, so its byte
    // count is zero and isFull now asks the link.
    const QList<QByteArray> waiting = it->waiting;
    it->waiting.clear();
    it->waitingBytes = 0;
    for (const QByteArray& message : waiting)
        link->send(message);
    link->readPending();
    emit drained(nSessionID);
}

void PluginSessions::close(int nSessionID)
{
    const Session session = m_sessions.take(nSessionID);
    if (session.link) {
        session.link->close();
        // It uses deleteLater rather than delete because close also runs from lose, inside the
        // link's own lost signal.
        session.link->deleteLater();
    }
}

void PluginSessions::lose(int nSessionID, const QString& reason)
{
    close(nSessionID);
    emit lost(nSessionID, reason);
}
