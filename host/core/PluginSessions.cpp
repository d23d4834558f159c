#include "PluginSessions.h"

#include "PluginLink.h"
#include "SendLimits.h"

void PluginSessions::open(int nSessionID)
{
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
    if (it->waitingBytes > kMaxQueuedBytes)
        lose(nSessionID, QStringLiteral("too many messages before the plug-in started"));
}

void PluginSessions::attach(int nSessionID, PluginLink* link)
{
    const auto it = m_sessions.find(nSessionID);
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
    const QList<QByteArray> waiting = it->waiting;
    it->waiting.clear();
    it->waitingBytes = 0;
    for (const QByteArray& message : waiting)
        link->send(message);
    link->readPending();
}

void PluginSessions::close(int nSessionID)
{
    const Session session = m_sessions.take(nSessionID);
    if (session.link) {
        session.link->close();
        session.link->deleteLater();
    }
}

void PluginSessions::lose(int nSessionID, const QString& reason)
{
    close(nSessionID);
    emit lost(nSessionID, reason);
}
