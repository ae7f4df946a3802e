// The process-wide lock that guards the short hand-overs between workers and the main
// thread (progress fields, results, aborts). Never held across network or disk I/O.
#pragma once

#include <mutex>

namespace kw {

inline std::mutex& globalLock() {
    static std::mutex lock;
    return lock;
}

}  // namespace kw
