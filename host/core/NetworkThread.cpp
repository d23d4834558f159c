#include "NetworkThread.h"

#include <QHash>
#include <QNetworkAccessManager>
#include <QThread>

namespace {

QObject* threadContext()
{
    // Never destroyed: replies may still wait there when the program ends.
    static QObject* context = [] {
        auto* thread = new QThread;
        thread->setObjectName(QStringLiteral("NetworkThread"));
        auto* object = new QObject;
        object->moveToThread(thread);
        thread->start();
        return object;
    }();
    return context;
}

// Each manager and the requests it carries; kept only on the thread.
QHash<QNetworkAccessManager*, int>& managers()
{
    static QHash<QNetworkAccessManager*, int> inUse;
    return inUse;
}

} // namespace

void NetworkThread::post(std::function<void()> work)
{
    QMetaObject::invokeMethod(threadContext(), std::move(work), Qt::QueuedConnection);
}

QNetworkAccessManager* NetworkThread::takeManager()
{
    for (auto it = managers().begin(); it != managers().end(); ++it) {
        if (it.value() < kRequestsPerManager) {
            ++it.value();
            return it.key();
        }
    }
    auto* manager = new QNetworkAccessManager;
    managers().insert(manager, 1);
    return manager;
}

void NetworkThread::giveManager(QNetworkAccessManager* manager)
{
    auto it = managers().find(manager);
    if (it == managers().end())
        return;
    // One idle manager is kept for the next request; the others go with their threads.
    if (--it.value() == 0 && managers().size() > 1) {
        managers().erase(it);
        manager->deleteLater();
    }
}
