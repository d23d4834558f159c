/*
 * Each call starts a new QThread for `work`; its finished signal queues `done` to the context's
 * thread and schedules the thread object's own deletion.
 */
#include "OffThread.h"

#include <QThread>

namespace OffThread {

void run(QObject* context, std::function<void()> work, std::function<void()> done)
{
    QThread* thread = QThread::create(std::move(work));
    QObject::connect(thread, &QThread::finished, context, std::move(done));
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
}

} // namespace OffThread
