// Turning SIGINT and SIGTERM into an orderly quit through the run loop.
#pragma once

#include <functional>

namespace kw {

// Calls `onQuit` on the main thread when the process is asked to stop.
void quitOnSignals(std::function<void()> onQuit);

}  // namespace kw
