// Failures that escape everything: the event loop and worker bodies catch them and hand
// them to one handler, so that the program reports them and goes on running.
#pragma once

#include <functional>
#include <string>

namespace kw {

using UncaughtExceptionHandler = std::function<void(const std::string& name, const std::string& reason)>;

// The first handler only writes "name: reason" to the platform log.
void setUncaughtExceptionHandler(UncaughtExceptionHandler handler);
void reportUncaughtException(const std::string& name, const std::string& reason);
// Runs `fn`, reporting any exception that escapes it; answers false when one did.
bool runGuarded(const std::function<void()>& fn);

}  // namespace kw
