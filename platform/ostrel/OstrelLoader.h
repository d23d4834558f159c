#pragma once

#include <cstring>
#include <functional>
#include <string>

#include "Ostrel.h"

// Runs the library calls of a thread elsewhere, so that the thread can see to other work while
// a call waits for a device (OstrelLoader::setCallRunner).
class OstrelCallRunner
{
public:
    // Runs `call` and returns once it has returned.
    virtual void run(const std::function<void()>& call) = 0;

protected:
    ~OstrelCallRunner() = default;
};

// One function of the library, called like the function itself.
template <typename F> class OstrelEntry;

template <typename... Args> class OstrelEntry<int (*)(Args...)>
{
public:
    using Function = int (*)(Args...);

    explicit OstrelEntry(const char* name)
        : m_bLastError(std::strcmp(name, "OSTREL_GetLastError") == 0)
    {
    }
    OstrelEntry& operator=(Function function)
    {
        m_function = function;
        return *this;
    }
    Function function() const { return m_function; }
    int operator()(Args... args) const;

private:
    const bool m_bLastError;
    Function m_function = nullptr;
};

// The device library bound at run time, as the plug-in uses it. Until a library is loaded (or
// when loading failed) every entry answers as a failed call: 0, or OSTREL_ERR_LIBRARY_MISSING
// where 0 would mean success, and OSTREL_GetLastError gives OSTREL_ERR_LIBRARY_MISSING.
class OstrelLoader
{
public:
    // The process's library, loaded on first use from "libostrel.so" beside the program (then
    // from the library search path) unless load() came first.
    static OstrelLoader& instance();

    // Loads the library at `path`; only the first successful load counts.
    bool load(const std::string& path);
    bool isLoaded() const { return m_pLibrary != nullptr; }
    const std::string& error() const { return m_error; }

    // From now on the library calls of this thread go through `runner` (null: none). The last
    // error of each call is kept for OSTREL_GetLastError on this thread.
    static void setCallRunner(OstrelCallRunner* runner);

#define OSTREL_LOADER_ENTRY(name) OstrelEntry<decltype(&::name)> name{#name};
    OSTREL_FUNCTIONS(OSTREL_LOADER_ENTRY)
#undef OSTREL_LOADER_ENTRY

    // For the entries: `call` on this thread's runner, if any.
    static int runCall(const std::function<int()>& call);
    // The last error of this thread's calls.
    static int lastError();

private:
    OstrelLoader();
    void bindMissing();

    void* m_pLibrary = nullptr;
    std::string m_error;
};

template <typename... Args> int OstrelEntry<int (*)(Args...)>::operator()(Args... args) const
{
    if (m_bLastError)
        return OstrelLoader::lastError();
    return OstrelLoader::runCall([&] { return m_function(args...); });
}
