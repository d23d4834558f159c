#pragma once

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "Library.h"
#include "platform/ostrel/wire/OstrelWire.h"

struct LoginRequest {
    std::string target; // address, or serial number for the cloud
    int port = 0;
    std::string user;
    std::string password;
    std::string token;
    bool viaCloud = false;
};

// One log-in: the connection to the device, its reader thread, the requests waiting for an
// answer and the handles opened on it.
class Session : public HandleObject
{
public:
    struct Reply {
        int ret = OSTREL_OK; // the device's result, or the library's error
        Json::Value json;
        std::vector<uint8_t> binary;
    };

    // A log-in id above 0, or 0 with *error set; fills *info either way (may be null).
    static int login(const LoginRequest& request, OSTREL_DEVICE_INFO* info, int* error);

    Session(int handle, int fd, std::string address, int port);
    ~Session() override;

    Reply request(const Json::Value& request, int timeoutMs, const uint8_t* binary = nullptr,
                  size_t binarySize = 0);
    // A request whose answer nobody waits for.
    void notify(const Json::Value& request);
    bool sendData(int handle, const uint8_t* data, size_t size);
    bool isLost() const { return m_bLost; }
    bool isLeaving() const { return m_bLeaving; }

    void addChild(int handle);
    void removeChild(int handle);
    void enableAlarms() { m_bAlarms = true; }
    void preLogout() { m_bLeaving = true; }
    void close() override;

private:
    // A request waiting for its answer; each has its own condition, so that an answer wakes
    // only its own caller when many wait at once.
    struct Pending {
        bool done = false;
        Reply reply;
        std::condition_variable replied;
    };

    void start();
    void readLoop();
    void route(OstrelWire::Message&& message);
    void answer(OstrelWire::Message&& message);
    void deliverAlarm(const Json::Value& event);
    std::shared_ptr<HandleObject> child(int handle) const;
    bool send(uint32_t type, uint32_t id, const std::string& json, const uint8_t* binary,
              size_t binarySize);
    void lose();
    void stopReader();

    const int m_fd;
    const std::string m_address;
    const int m_nPort;
    std::thread m_reader;
    std::mutex m_sendMutex;
    mutable std::mutex m_mutex;
    std::map<uint32_t, Pending> m_pending;
    uint32_t m_nNextRequest = 1;
    std::set<int> m_children;
    std::atomic<bool> m_bLost{false};
    std::atomic<bool> m_bLeaving{false};
    std::atomic<bool> m_bAlarms{false};
    std::atomic<int> m_nAlarmSequence{0};
};
