/*
 * Turns exceptions that escape a callable into a report. runGuarded catches them and passes a name
 * and a reason to reportUncaughtException, which calls the one handler shared by the whole
 * process, or writes to the log when none is set.
 */
#include "platform/Exceptions.h"

#include "platform/Log.h"

#include <cxxabi.h>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <typeinfo>

namespace kw {

namespace {
std::mutex gHandlerMutex;
UncaughtExceptionHandler gHandler;

std::string demangle(const char* name) {
    int status = 0;
    // The demangled name comes from malloc, hence the free; if demangling fails, the raw name is
    // used.
    std::unique_ptr<char, void (*)(void*)> out(abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
    return status == 0 && out ? std::string(out.get()) : std::string(name);
}
}  // namespace

void setUncaughtExceptionHandler(UncaughtExceptionHandler handler) {
    std::lock_guard lock(gHandlerMutex);
    gHandler = std::move(handler);
}

void reportUncaughtException(const std::string& name, const std::string& reason) {
    UncaughtExceptionHandler handler;
    {
        // The handler is copied under the lock but called after its release, so it may itself
        // install another handler without a deadlock.
        std::lock_guard lock(gHandlerMutex);
        handler = gHandler;
    }
    if (handler)
        handler(name, reason);
    else
        logPlatform(name + ": " + reason);
}

bool runGuarded(const std::function<void()>& fn) {
    try {
        fn();
        return true;
    } catch (const std::exception& e) {
        reportUncaughtException(demangle(typeid(e).name()), e.what());
    } catch (...) {
        reportUncaughtException("unknown exception", "an unknown exception was thrown");
    }
    return false;
}

}  // namespace kw
