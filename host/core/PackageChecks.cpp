/*
 * Serves each style's "common.js" loads once that style's package check has run. The first load of
 * a style starts a CCheckUpdateStateTask on the pool and becomes the start of that style's list in
 * m_waiting; later loads of the same style only join the list. The task's callback then sends a
 * reply to every load on the list. Each load holds a place in m_places while it waits. m_mutex
 * guards m_waiting, and replies are sent only once it is released.
 */
#include "PackageChecks.h"

#include <algorithm>
#include <memory>

#include <QMutexLocker>
#include <QtDebug>

#include "CCheckUpdateStateTask.h"
#include "ReplyWriter.h"
#include "TextReply.h"
#include "WebFileReply.h"

namespace {

// More than there are web styles, so that every style's check runs at once.
constexpr int kCheckThreads = 8;

} // namespace

PackageChecks::PackageChecks(const WebFolders& folders, const QString& defaultServer)
    : m_folders(folders), m_strDefaultServer(defaultServer)
{
    m_threads.setMaxThreadCount(kCheckThreads);
}

void PackageChecks::serve(int socket, const WebFileTarget& target, const QByteArray& client)
{
    // A load whose place is taken over before it joins the list below is served with the
    // others: the bound is passed for a moment, by a load or two.
    const ClientQuota::Ticket place =
        m_places.take(client, [this](ClientQuota::Ticket taken) { refuse(taken); });
    QMutexLocker lock(&m_mutex);
    // A ticket of 0 means no place was granted. The load gets 503 at once and never enters
    // m_waiting.
    if (place == 0) {
        lock.unlock();
        ReplyWriter::send(socket, std::make_unique<TextReply>(QByteArray(), 503));
        return;
    }
    // A style already in m_waiting has its check running, so this load joins that check instead of
    // starting another.
    const auto running = m_waiting.find(target.style);
    if (running != m_waiting.end()) {
        running->append({socket, target, place});
        return;
    }
    m_waiting.insert(target.style, {{socket, target, place}});
    auto* check = new CCheckUpdateStateTask;
    check->setParams(m_folders, target.style, m_strDefaultServer,
                     [this, style = target.style](int result) { finish(style, result); });
    m_threads.start(check);
}

void PackageChecks::refuse(ClientQuota::Ticket place)
{
    // The socket stays -1 when finish has already taken the load, so nothing is sent twice.
    int socket = -1;
    {
        QMutexLocker lock(&m_mutex);
        for (QList<Load>& loads : m_waiting) {
            const auto load = std::find_if(loads.begin(), loads.end(), [place](const Load& each) {
                return each.place == place;
            });
            if (load != loads.end()) {
                socket = load->socket;
                loads.erase(load);
                break;
            }
        }
    }
    if (socket >= 0)
        ReplyWriter::send(socket, std::make_unique<TextReply>(QByteArray(), 503));
}

void PackageChecks::finish(const QString& style, int result)
{
    QList<Load> loads;
    {
        QMutexLocker lock(&m_mutex);
        loads = m_waiting.take(style);
    }
    // Places go back before any reply is sent, all while no lock is held.
    for (const Load& load : loads)
        m_places.give(load.place);
    if (result != FileServed)
        qWarning() << "web package" << style << "not usable:" << result;
    for (const Load& load : loads) {
        if (result == FileServed)
            ReplyWriter::send(load.socket, std::make_unique<WebFileReply>(load.target));
        else
            ReplyWriter::send(load.socket, std::make_unique<WebFileReply>(result));
    }
}
