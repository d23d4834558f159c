/*
 * Hands this object to the library as the user pointer of its disconnect and message callbacks,
 * then stores each report in a vector. One mutex guards both vectors, so callbacks can add entries
 * while test code reads copies of them.
 */
#include "LibraryEvents.h"

#include <cstring>

bool LibraryEvents::init()
{
    return OSTREL_Init(&LibraryEvents::onDisconnect, this) == 1 &&
           OSTREL_SetMessageCallback(&LibraryEvents::onMessage, this) == 1;
}

void LibraryEvents::onDisconnect(int login, const char* address, int port, void* user)
{
    auto* self = static_cast<LibraryEvents*>(user);
    std::lock_guard<std::mutex> lock(self->m_mutex);
    // The address is copied into a std::string, so the record outlives the library's buffer.
    self->m_disconnects.push_back({login, address, port});
}

int LibraryEvents::onMessage(int login, const char* record, int length, void* user, int kind, int)
{
    auto* self = static_cast<LibraryEvents*>(user);
    Alarm alarm{login, {}, length, kind};
    // Copies at most sizeof record bytes, so a longer message is cut while length keeps the
    // reported size; a shorter one leaves the rest zero from the {} initialiser.
    std::memcpy(&alarm.record, record, std::min<size_t>(size_t(length), sizeof alarm.record));
    std::lock_guard<std::mutex> lock(self->m_mutex);
    self->m_alarms.push_back(alarm);
    return 1;
}

// Counts the disconnects reported for one log-in id, so tests can check that a loss fires exactly
// once.
int LibraryEvents::disconnectsOf(int login) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    int count = 0;
    for (const Disconnect& disconnect : m_disconnects)
        count += disconnect.login == login ? 1 : 0;
    return count;
}

std::vector<LibraryEvents::Disconnect> LibraryEvents::disconnects() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_disconnects;
}

std::vector<LibraryEvents::Alarm> LibraryEvents::alarms() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_alarms;
}
