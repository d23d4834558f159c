/*
 * Binds the device library's functions at run time and routes calls to them. The shared instance
 * starts with every entry on a stub that reports failure. On first use it tries the library beside
 * the executable, then the loader's search path, and a successful load replaces all stubs at once.
 * Entries call runCall and lastError, which call the library directly or hand the call to the
 * thread's OstrelCallRunner. In that case the library's last error is read on the runner's side
 * and kept in a per-thread slot.
 */
#include "OstrelLoader.h"

#include <mutex>

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

namespace {

constexpr const char* kLibraryName = "libostrel.so";

// Per-thread, so each thread picks its own runner; t_nRunnerLastError holds the error read on the
// runner's side after the last call made through it.
thread_local OstrelCallRunner* t_pRunner = nullptr;
thread_local int t_nRunnerLastError = OSTREL_OK;

template <typename F> struct Missing;

// Stubs exist only for int-returning functions, so an entry of any other signature fails to
// compile here.
template <typename... Args> struct Missing<int (*)(Args...)> {
    static int zero(Args...) { return 0; }
    static int error(Args...) { return OSTREL_ERR_LIBRARY_MISSING; }
};

template <typename E> void bindToMissing(E& entry, bool zeroMeansSuccess)
{
    using F = typename E::Function;
    // The flag selects the stub: calls whose success value is 0 get the error code, and the others
    // return 0, which already reads as failure.
    entry = zeroMeansSuccess ? &Missing<F>::error : &Missing<F>::zero;
}

std::string programFolder()
{
    char path[PATH_MAX];
    // Reads one byte short of the buffer and keeps the length, because readlink adds no
    // terminating null; on failure the folder is empty and the first attempt becomes
    // "/libostrel.so".
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0)
        return std::string();
    const std::string program(path, size_t(length));
    return program.substr(0, program.rfind('/'));
}

std::mutex& loadMutex()
{
    static std::mutex mutex;
    return mutex;
}

} // namespace

OstrelLoader::OstrelLoader()
{
    bindMissing();
}

void OstrelLoader::setCallRunner(OstrelCallRunner* runner)
{
    t_pRunner = runner;
}

int OstrelLoader::runCall(const std::function<int()>& call)
{
    if (!t_pRunner)
        return call();
    // The library keeps the last error per thread: it is read where the call ran.
    const auto lastErrorOfLibrary = instance().OSTREL_GetLastError.function();
    int result = 0;
    int error = OSTREL_OK;
    t_pRunner->run([&] {
        result = call();
        error = lastErrorOfLibrary();
    });
    t_nRunnerLastError = error;
    return result;
}

int OstrelLoader::lastError()
{
    return t_pRunner ? t_nRunnerLastError : instance().OSTREL_GetLastError.function()();
}

OstrelLoader& OstrelLoader::instance()
{
    static OstrelLoader loader;
    static std::once_flag tried;
    // call_once makes concurrent first users wait for one loading attempt; a failed attempt is not
    // repeated by later calls to instance().
    std::call_once(tried, [] {
        if (!loader.isLoaded() && !loader.load(programFolder() + "/" + kLibraryName))
            loader.load(kLibraryName);
    });
    return loader;
}

void OstrelLoader::bindMissing()
{
#define OSTREL_LOADER_MISSING(name) bindToMissing(name, false);
    OSTREL_FUNCTIONS(OSTREL_LOADER_MISSING)
#undef OSTREL_LOADER_MISSING
    // Calls whose success includes 0 must fail with a negative value.
    bindToMissing(OSTREL_GetLastError, true);
    bindToMissing(OSTREL_SetDevConfig, true);
    bindToMissing(OSTREL_GetUpgradeState, true);
    bindToMissing(OSTREL_GetAbilityByPath, true);
}

bool OstrelLoader::load(const std::string& path)
{
    std::lock_guard<std::mutex> lock(loadMutex());
    if (m_pLibrary)
        return true;
    // RTLD_NOW resolves every symbol now, so a library with unresolved references fails here
    // instead of at its first call.
    void* library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        const char* reason = ::dlerror();
        m_error = reason ? reason : "cannot load " + path;
        return false;
    }
    // Every entry must be there before any is used: a partial library is no library.
#define OSTREL_LOADER_CHECK(name)                                                                  \
    if (!::dlsym(library, #name)) {                                                                \
        m_error = path + " lacks " #name;                                                          \
        ::dlclose(library);                                                                        \
        return false;                                                                              \
    }
    OSTREL_FUNCTIONS(OSTREL_LOADER_CHECK)
#undef OSTREL_LOADER_CHECK
#define OSTREL_LOADER_BIND(name)                                                                   \
    name = reinterpret_cast<decltype(&::name)>(::dlsym(library, #name));
    OSTREL_FUNCTIONS(OSTREL_LOADER_BIND)
#undef OSTREL_LOADER_BIND
    m_pLibrary = library;
    m_error.clear();
    return true;
}
