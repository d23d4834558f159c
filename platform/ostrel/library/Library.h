#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <json/json.h>

#include "CallbackSlot.h"
#include "Worker.h"
#include "platform/ostrel/Ostrel.h"

class Session;

// Something a handle names: a log-in, a stream, a playback, a download, an upgrade, a file
// transfer or a talk. Messages of the device for it arrive on the connection's reader thread.
class HandleObject : public std::enable_shared_from_this<HandleObject>
{
public:
    explicit HandleObject(int handle) : m_nHandle(handle) {}
    virtual ~HandleObject() = default;
    int handle() const { return m_nHandle; }

    virtual void onData(std::vector<uint8_t>&& data) {}
    virtual void onEvent(const Json::Value& event) {}
    virtual void onSessionLost() {}
    // Ends the handle: no callback of it runs once this has returned (unless called from
    // inside one of its callbacks).
    virtual void close() = 0;

private:
    const int m_nHandle;
};

// The process-wide state of the library.
class Library
{
public:
    static Library& instance();

    bool isInitialised() const { return m_bInitialised; }
    bool init(OSTREL_DisconnectCallback callback, void* user);
    void cleanup();

    // A new handle; never one handed out before. 0 when the numbers are used up.
    int newHandle();
    void add(const std::shared_ptr<HandleObject>& object);
    std::shared_ptr<HandleObject> find(int handle) const;
    std::shared_ptr<HandleObject> take(int handle); // removes it from the table
    template <typename T> std::shared_ptr<T> find(int handle) const
    {
        return std::dynamic_pointer_cast<T>(find(handle));
    }

    // Disconnect and alarm callbacks run on this worker.
    Worker& events() { return *m_pEvents; }
    CallbackSlot<OSTREL_DisconnectCallback>& disconnectCallback() { return m_disconnect; }
    CallbackSlot<OSTREL_MessageCallback>& messageCallback() { return m_message; }

    bool setUserData(int type, const char* data, int length);
    void setAccount(const OSTREL_APP_ACCOUNT& account);
    // Who is logging in, as told to devices and the cloud: the account's id and key and the
    // user data (never the account's secret).
    Json::Value clientDescription() const;
    // The cloud directory that finds devices by serial number: "host:port" from the
    // environment variable OSTREL_CLOUD, else 127.0.0.1:36199.
    std::string cloudHost() const;
    int cloudPort() const;

private:
    Library() = default;

    std::atomic<bool> m_bInitialised{false};
    std::atomic<int> m_nNextHandle{1};
    mutable std::mutex m_mutex;
    std::map<int, std::shared_ptr<HandleObject>> m_handles;
    std::unique_ptr<Worker> m_pEvents;
    CallbackSlot<OSTREL_DisconnectCallback> m_disconnect;
    CallbackSlot<OSTREL_MessageCallback> m_message;
    std::string m_userData;
    int m_nUserDataType = 0;
    OSTREL_APP_ACCOUNT m_account{};
};

// The reason of the last failed call on this thread.
void setLastError(int error);
int lastError();

// Copies text into a fixed field, cut to fit and always terminated.
void copyText(char* field, size_t fieldSize, const std::string& text);
