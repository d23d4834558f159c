#include "ClientQuota.h"

#include <QMutexLocker>

ClientQuota::ClientQuota(int perClient, int total) : m_nPerClient(perClient), m_nTotal(total) {}

bool ClientQuota::take(const QByteArray& client)
{
    QMutexLocker lock(&m_mutex);
    int& held = m_held[client];
    if (held >= m_nPerClient || m_nHeld >= m_nTotal) {
        if (held == 0)
            m_held.remove(client);
        return false;
    }
    ++held;
    ++m_nHeld;
    return true;
}

void ClientQuota::give(const QByteArray& client)
{
    QMutexLocker lock(&m_mutex);
    const auto it = m_held.find(client);
    if (it == m_held.end())
        return;
    --m_nHeld;
    if (--it.value() == 0)
        m_held.erase(it);
}
