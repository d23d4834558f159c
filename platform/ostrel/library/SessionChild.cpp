/*
 * Base for handles opened on a log-in. `openChild` builds the handle, and `enter` registers it in
 * the library and the session before `start` sends the device its first request carrying "handle".
 * A refusal withdraws the handle, and success calls `onStarted`. Callbacks run as tasks on the
 * handle's worker. `close` acts once: it stops the worker, leaves the session and, if the device
 * was asked and the connection still stands, tells the device to stop.
 */
#include "SessionChild.h"

#include "Timeouts.h"

SessionChild::SessionChild(int handle, std::shared_ptr<Session> session)
    : HandleObject(handle), m_session(std::move(session))
{
}

void SessionChild::enter(const std::shared_ptr<SessionChild>& self)
{
    Library::instance().add(self);
    m_session->addChild(handle());
}

Session::Reply SessionChild::start(const Json::Value& request, int timeoutMs)
{
    Json::Value message = request;
    message["handle"] = handle();
    // Set before sending, so that even after a time-out `close` tells the device to stop, since it
    // may have received the request.
    m_bAsked = true;
    Session::Reply reply = m_session->request(message, timeoutMs);
    if (reply.ret < 0)
        withdraw(reply.ret);
    else
        onStarted();
    return reply;
}

Session::Reply SessionChild::request(const Json::Value& request, int timeoutMs)
{
    Json::Value message = request;
    message["handle"] = handle();
    Session::Reply reply = m_session->request(message, timeoutMs);
    if (reply.ret < 0)
        setLastError(reply.ret);
    return reply;
}

void SessionChild::withdraw(int error)
{
    // Null when the handle was already taken out, such as by the session's `close`; it is then not
    // closed again here.
    if (std::shared_ptr<HandleObject> self = Library::instance().take(handle()))
        self->close();
    setLastError(error);
}

void SessionChild::watchDevice(std::function<void()> onSilence)
{
    // A weak pointer, so the watch does not keep the handle alive. Returning false ends the watch
    // after a single silence.
    std::weak_ptr<HandleObject> weak = weak_from_this();
    m_worker.watchIdle(kReceiveTimeoutMs, [weak, onSilence = std::move(onSilence)] {
        if (std::shared_ptr<HandleObject> self = weak.lock())
            onSilence();
        return false;
    });
}

void SessionChild::post(std::function<void()> task, size_t bytes)
{
    // The task holds a strong reference, so the handle outlives every task that is still queued.
    std::shared_ptr<HandleObject> self = shared_from_this();
    m_worker.post([self, task = std::move(task)] { task(); }, bytes);
}

void SessionChild::close()
{
    // Only the first call does the work.
    if (m_bClosed.exchange(true))
        return;
    m_worker.stop();
    m_session->removeChild(handle());
    if (m_bAsked && !m_session->isLost()) {
        Json::Value message;
        message["op"] = "stop";
        message["handle"] = handle();
        // A log-out waits for none of its handles: the device that answers takes the log-out
        // after them, one that does not holds up the log-out once only.
        if (m_session->isLeaving())
            m_session->notify(message);
        else
            m_session->request(message, kStopTimeoutMs);
    }
}
