#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include <QObject>
#include <QPointer>
#include <QTimer>

// A result that one of several parties may give (a recording thread, a time limit): the first
// one counts, and its callback runs once, on the thread of the context object. Without a
// context or a callback the result is only noted.
class OneShotResult
{
public:
    using Callback = std::function<void(bool)>;

    static std::shared_ptr<OneShotResult> make(QObject* context, Callback callback)
    {
        return std::shared_ptr<OneShotResult>(new OneShotResult(context, std::move(callback)));
    }

    // Gives the result from any thread; true when it was the first.
    bool give(bool bResult)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_bGiven)
                return false;
            m_bGiven = true;
        }
        if (m_context && m_callback)
            QMetaObject::invokeMethod(
                m_context, [callback = m_callback, bResult] { callback(bResult); },
                Qt::QueuedConnection);
        return true;
    }

    // After `ms` on the context's thread: `onLimit` runs when no result was given by then,
    // and the result is false. Call it on the context's thread.
    static void limit(const std::shared_ptr<OneShotResult>& result, int ms,
                      std::function<void()> onLimit = {})
    {
        if (!result->m_context)
            return;
        QTimer::singleShot(ms, result->m_context, [result, onLimit] {
            if (result->give(false) && onLimit)
                onLimit();
        });
    }

private:
    OneShotResult(QObject* context, Callback callback)
        : m_context(context), m_callback(std::move(callback))
    {
    }

    std::mutex m_mutex;
    bool m_bGiven = false;
    QPointer<QObject> m_context;
    Callback m_callback;
};
