#include "PackageChecks.h"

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

void PackageChecks::serve(int socket, const WebFileTarget& target)
{
    QMutexLocker lock(&m_mutex);
    if (m_nWaiting >= kMaxWaitingLoads) {
        lock.unlock();
        ReplyWriter::send(socket, std::make_unique<TextReply>(QByteArray(), 503));
        return;
    }
    ++m_nWaiting;
    const auto running = m_waiting.find(target.style);
    if (running != m_waiting.end()) {
        running->append({socket, target});
        return;
    }
    m_waiting.insert(target.style, {{socket, target}});
    auto* check = new CCheckUpdateStateTask;
    check->setParams(m_folders, target.style, m_strDefaultServer,
                     [this, style = target.style](int result) { finish(style, result); });
    m_threads.start(check);
}

void PackageChecks::finish(const QString& style, int result)
{
    QList<Load> loads;
    {
        QMutexLocker lock(&m_mutex);
        loads = m_waiting.take(style);
        m_nWaiting -= loads.size();
    }
    if (result != FileServed)
        qWarning() << "web package" << style << "not usable:" << result;
    for (const Load& load : loads) {
        if (result == FileServed)
            ReplyWriter::send(load.socket, std::make_unique<WebFileReply>(load.target));
        else
            ReplyWriter::send(load.socket, std::make_unique<WebFileReply>(result));
    }
}
