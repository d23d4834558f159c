#pragma once

#include <functional>

#include <QHash>
#include <QList>
#include <QSet>
#include <QThreadPool>

class QObject;

// Keeps a session's firmware work in order while its unpack runs off the server's thread. The
// unpack runs on a worker; whatever else the session asks meanwhile, and its release when the
// page closes, waits and then runs in order on the server's thread. Other sessions go on. All
// but the unpack itself is called on the server's thread.
class CDiySessionWork
{
public:
    CDiySessionWork();
    ~CDiySessionWork(); // waits for the unpacks still running

    // Runs `work` now, or once the session's unpack and the work waiting for it are done.
    void whenIdle(int nSessionID, std::function<void()> work);
    // Runs `unpack` on a worker thread, then `done` on the thread of `context`.
    void startUnpack(QObject* context, int nSessionID, std::function<void()> unpack,
                     std::function<void()> done);

private:
    void unpackEnded(int nSessionID);

    QSet<int> m_unpacking;
    // Work waiting per session; a session is listed until its waiting work has run.
    QHash<int, QList<std::function<void()>>> m_waiting;
    QThreadPool m_pool;
};
