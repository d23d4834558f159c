#pragma once

#include <atomic>
#include <memory>

#include "Library.h"
#include "Session.h"

// A handle opened on a log-in: it has a worker thread for its callbacks and is closed with
// its log-in.
class SessionChild : public HandleObject
{
public:
    SessionChild(int handle, std::shared_ptr<Session> session);

    // Enters the handle in the library and the log-in before the device is asked, so that
    // nothing the device sends right after its answer is lost.
    void enter(const std::shared_ptr<SessionChild>& self);
    // Asks the device to start it; on refusal the handle is withdrawn again and the device's
    // reason becomes the last error.
    Session::Reply start(const Json::Value& request, int timeoutMs);
    // A request about this handle ("handle" is added); a failure becomes the last error.
    Session::Reply request(const Json::Value& request, int timeoutMs);
    // Takes the handle back out of the library and closes it, with `error` as the last error.
    void withdraw(int error);
    void close() override;

protected:
    // Called once the device has started the handle.
    virtual void onStarted() {}
    // From now on the device must send something for this handle within the receive time-out
    // each time; `onSilence` runs on the handle's worker when it does not, and the watch ends.
    void watchDevice(std::function<void()> onSilence);
    // Posts a callback task, which keeps the handle alive while it runs; dropped once the
    // handle is closed.
    void post(std::function<void()> task, size_t bytes = 0);
    size_t queuedBytes() const { return m_worker.queuedBytes(); }
    bool isClosed() const { return m_bClosed; }
    Session& session() { return *m_session; }

private:
    Worker m_worker;
    std::atomic<bool> m_bClosed{false};
    std::atomic<bool> m_bAsked{false}; // the device may know the handle
    const std::shared_ptr<Session> m_session;
};

// Opens a handle of type T on the log-in `loginId`: 0 with the last error set when the log-in
// is unknown or lost or no handle is left.
template <typename T, typename... Args> std::shared_ptr<T> openChild(int loginId, Args&&... args)
{
    std::shared_ptr<Session> session = Library::instance().find<Session>(loginId);
    if (!session) {
        setLastError(OSTREL_ERR_HANDLE);
        return nullptr;
    }
    if (session->isLost()) {
        setLastError(OSTREL_ERR_NOT_CONNECTED);
        return nullptr;
    }
    const int handle = Library::instance().newHandle();
    if (handle == 0) {
        setLastError(OSTREL_ERR_RESOURCE);
        return nullptr;
    }
    auto child = std::make_shared<T>(handle, session, std::forward<Args>(args)...);
    child->enter(child);
    return child;
}
