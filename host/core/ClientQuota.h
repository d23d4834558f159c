#pragma once

#include <QByteArray>
#include <QHash>
#include <QMutex>

// Places for work that waits, shared out among clients: one client holds at most `perClient`
// of them and all clients together at most `total`, so a client that keeps its share busy
// leaves the others theirs. Any thread.
class ClientQuota
{
public:
    ClientQuota(int perClient, int total);

    // False when `client`'s share or the total is used up; then nothing is taken.
    bool take(const QByteArray& client);
    void give(const QByteArray& client);

private:
    const int m_nPerClient;
    const int m_nTotal;
    QMutex m_mutex;
    QHash<QByteArray, int> m_held; // client -> places it holds, only while it holds any
    int m_nHeld = 0;
};
