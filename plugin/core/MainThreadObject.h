#pragma once

#include <functional>

#include <QObject>

#include "plugin/base/CrossThreadTypes.h"

// Runs handed-over work on the GUI thread, where every widget of the plug-in lives.
class MainThreadObject : public QObject
{
    Q_OBJECT

public:
    // Created on first use and placed on the application's thread.
    static MainThreadObject* getInstance();

public slots:
    void onReturnToMainThread(std::function<void(void)> callback);

private:
    MainThreadObject() = default;
};
