#pragma once

#include <QThread>

// A thread that runs one stored callback with a user value, then ends.
class CMyThread : public QThread
{
    Q_OBJECT
public:
    using Callback = void (*)(void*);

    explicit CMyThread(QObject* parent = nullptr);
    ~CMyThread() override;

    void setCallback(Callback callback, void* value);
    static void msleep(unsigned long ms) { QThread::msleep(ms); }

protected:
    void run() override;

private:
    Callback m_pCallback = nullptr;
    void* m_pValue = nullptr;
};
