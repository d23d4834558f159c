#include "DeviceQuery.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QRunnable>
#include <QThreadPool>

void runAwayFromGui(std::function<std::function<void()>()> job)
{
    // The application waits for its pool before it goes, so its object is there to post to.
    QThreadPool::globalInstance()->start(QRunnable::create([job = std::move(job)] {
        std::function<void()> answered = job();
        QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(answered),
                                  Qt::QueuedConnection);
    }));
}
