/*
 * Keeps one process-wide thread for audio objects, started on the first context() call made while
 * a QCoreApplication exists. runAndWait runs work on it and blocks the caller until the work is
 * done.
 */
#include "AudioThread.h"

#include <QCoreApplication>
#include <QMutex>
#include <QThread>

namespace {

class Holder
{
public:
    ~Holder()
    {
        if (m_pThread) {
            m_pThread->quit();
            m_pThread->wait();
            delete m_pThread;
        }
    }

    QObject* context()
    {
        QMutexLocker lock(&m_mutex);
        if (!m_pThread && QCoreApplication::instance()) {
            m_pThread = new QThread;
            m_pThread->setObjectName(QStringLiteral("PictorAudio"));
            m_pContext = new QObject;
            m_pContext->moveToThread(m_pThread);
            // The context object is deleted on its own thread once the thread finishes, which the
            // destructor brings about with quit and wait.
            QObject::connect(m_pThread, &QThread::finished, m_pContext, &QObject::deleteLater);
            m_pThread->start();
        }
        return m_pContext;
    }

private:
    QMutex m_mutex;
    QThread* m_pThread = nullptr;
    QObject* m_pContext = nullptr;
};

Holder& holder()
{
    static Holder instance;
    return instance;
}

} // namespace

namespace AudioThread {

QObject* context()
{
    return holder().context();
}

bool runAndWait(const std::function<void()>& work)
{
    QObject* target = context();
    if (!target)
        return false;
    // On the audio thread itself the work runs directly, since a blocking queued call to the
    // caller's own thread would wait forever.
    if (QThread::currentThread() == target->thread())
        work();
    else
        QMetaObject::invokeMethod(target, work, Qt::BlockingQueuedConnection);
    return true;
}

} // namespace AudioThread
