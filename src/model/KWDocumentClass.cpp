/*
 * Keeps one process-wide table of document classes behind a mutex. Registering a name again
 * overwrites its entry in place, and lookups are linear scans.
 */
#include "model/KWDocumentClass.h"

#include <deque>
#include <mutex>

namespace {
std::mutex gMutex;
// A deque keeps the addresses of registered classes stable.
std::deque<KWDocumentClass>& classes() {
    static std::deque<KWDocumentClass> all;
    return all;
}
}  // namespace

void KWDocumentClassRegistry::registerClass(KWDocumentClass cls) {
    std::lock_guard lock(gMutex);
    for (KWDocumentClass& c : classes()) {
        if (c.name == cls.name) {
            c = std::move(cls);
            return;
        }
    }
    classes().push_back(std::move(cls));
}

// The pointer is used after the lock is gone: entries are never removed, but registering the name
// again changes the object behind it.
const KWDocumentClass* KWDocumentClassRegistry::classNamed(const std::string& name) {
    std::lock_guard lock(gMutex);
    for (const KWDocumentClass& c : classes())
        if (c.name == name) return &c;
    return nullptr;
}

std::vector<std::string> KWDocumentClassRegistry::classNames() {
    std::lock_guard lock(gMutex);
    std::vector<std::string> names;
    for (const KWDocumentClass& c : classes()) names.push_back(c.name);
    return names;
}
