#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/ostrel/Ostrel.h"

// Records what the library's process-wide callbacks report, for tests to wait on.
class LibraryEvents
{
public:
    struct Disconnect {
        int login;
        std::string address;
        int port;
    };
    struct Alarm {
        int login;
        OSTREL_ALARM_INFO record;
        int length;
        int kind;
    };

    // OSTREL_Init and OSTREL_SetMessageCallback with this object.
    bool init();
    int disconnectsOf(int login) const;
    std::vector<Disconnect> disconnects() const;
    std::vector<Alarm> alarms() const;

private:
    static void onDisconnect(int login, const char* address, int port, void* user);
    static int onMessage(int login, const char* record, int length, void* user, int kind,
                         int sequence);

    mutable std::mutex m_mutex;
    std::vector<Disconnect> m_disconnects;
    std::vector<Alarm> m_alarms;
};
