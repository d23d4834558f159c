/*
 * Keeps the library's process-wide state in one lazily created singleton. This state is the table
 * from handle numbers to HandleObjects, the worker that runs disconnect and alarm callbacks, the
 * two callback slots and the client identity sent with log-ins. init creates the worker and sets
 * the disconnect callback. cleanup closes every handle still in the table, clears both slots and
 * destroys the worker. The last error is kept per thread, and the cloud address is read from the
 * environment on every call.
 */
#include "Library.h"

#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

thread_local int t_nLastError = OSTREL_OK;

constexpr const char* kDefaultCloudHost = "127.0.0.1";
constexpr int kDefaultCloudPort = 36199;

// "host:port" of OSTREL_CLOUD split at its last colon; empty when unset or malformed.
std::pair<std::string, int> cloudSetting()
{
    const char* text = std::getenv("OSTREL_CLOUD");
    if (!text)
        return {};
    const std::string value(text);
    const size_t colon = value.rfind(':');
    // A missing colon or an empty host is rejected, and atoi gives 0 for a non-numeric port, which
    // the range check rejects. Example: "cloudhost:4000" gives {"cloudhost", 4000}.
    if (colon == std::string::npos || colon == 0)
        return {};
    const int port = std::atoi(value.c_str() + colon + 1);
    if (port <= 0 || port > 65535)
        return {};
    return {value.substr(0, colon), port};
}

} // namespace

void setLastError(int error)
{
    t_nLastError = error;
}

int lastError()
{
    return t_nLastError;
}

void copyText(char* field, size_t fieldSize, const std::string& text)
{
    if (fieldSize == 0)
        return;
    const size_t length = std::min(text.size(), fieldSize - 1);
    std::memcpy(field, text.data(), length);
    // The rest of the field is zeroed: with a 4-byte field, "hello" becomes "hel" followed by a
    // terminator.
    std::memset(field + length, 0, fieldSize - length);
}

Library& Library::instance()
{
    static Library library;
    return library;
}

bool Library::init(OSTREL_DisconnectCallback callback, void* user)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_pEvents)
        m_pEvents = std::make_unique<Worker>();
    m_disconnect.set(callback, user);
    m_bInitialised = true;
    return true;
}

void Library::cleanup()
{
    std::vector<int> logins;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_bInitialised)
            return;
        m_bInitialised = false;
        for (const auto& entry : m_handles)
            logins.push_back(entry.first);
    }
    // Log-ins close their own handles; what is left belongs to no log-in any more.
    for (int handle : logins) {
        if (std::shared_ptr<HandleObject> object = take(handle))
            object->close();
    }
    m_disconnect.clear();
    m_message.clear();
    std::unique_ptr<Worker> events;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The worker is moved out under the lock and destroyed outside it.
        events.swap(m_pEvents);
    }
    events.reset();
}

int Library::newHandle()
{
    int handle = m_nNextHandle.load();
    do {
        // A compare-exchange loop: if another thread took the number first, handle is reloaded and
        // the loop tries again; INT_MAX itself is never handed out.
        if (handle == INT_MAX)
            return 0;
    } while (!m_nNextHandle.compare_exchange_weak(handle, handle + 1));
    return handle;
}

void Library::add(const std::shared_ptr<HandleObject>& object)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_handles[object->handle()] = object;
}

std::shared_ptr<HandleObject> Library::find(int handle) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_handles.find(handle);
    return it == m_handles.end() ? nullptr : it->second;
}

std::shared_ptr<HandleObject> Library::take(int handle)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_handles.find(handle);
    if (it == m_handles.end())
        return nullptr;
    std::shared_ptr<HandleObject> object = it->second;
    m_handles.erase(it);
    return object;
}

bool Library::setUserData(int type, const char* data, int length)
{
    // User data can only be set before init.
    if (m_bInitialised || length < 0 || (length > 0 && !data))
        return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_nUserDataType = type;
    m_userData.assign(data ? data : "", size_t(length));
    return true;
}

void Library::setAccount(const OSTREL_APP_ACCOUNT& account)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_account = account;
}

Json::Value Library::clientDescription() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Json::Value client;
    client["uuid"] =
        std::string(m_account.szUuid, strnlen(m_account.szUuid, sizeof m_account.szUuid));
    client["appKey"] =
        std::string(m_account.szAppKey, strnlen(m_account.szAppKey, sizeof m_account.szAppKey));
    client["userDataType"] = m_nUserDataType;
    client["userData"] = m_userData;
    return client;
}

std::string Library::cloudHost() const
{
    const auto setting = cloudSetting();
    return setting.second > 0 ? setting.first : kDefaultCloudHost;
}

int Library::cloudPort() const
{
    const auto setting = cloudSetting();
    return setting.second > 0 ? setting.second : kDefaultCloudPort;
}
