#pragma once

#include <string>

#include "Ostrel.h"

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

#define OSTREL_LOADER_ENTRY(name) decltype(&::name) name;
    OSTREL_FUNCTIONS(OSTREL_LOADER_ENTRY)
#undef OSTREL_LOADER_ENTRY

private:
    OstrelLoader();
    void bindMissing();

    void* m_pLibrary = nullptr;
    std::string m_error;
};
