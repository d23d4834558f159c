/*
 * Holds one object, created on first use, on the application's thread, so that a queued call to
 * its slot runs the given callback there.
 */
#include "MainThreadObject.h"

#include <QCoreApplication>

MainThreadObject* MainThreadObject::getInstance()
{
    static MainThreadObject* instance = [] {
        auto* object = new MainThreadObject;
        object->moveToThread(QCoreApplication::instance()->thread());
        return object;
    }();
    return instance;
}

void MainThreadObject::onReturnToMainThread(std::function<void(void)> callback)
{
    callback();
}
