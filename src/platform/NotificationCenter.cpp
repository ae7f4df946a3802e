/*
 * Keeps subscriptions in one list and calls the matching handlers on the main thread when a name
 * is posted. A post made on another thread goes through runOnMain and enters post again there. The
 * list has no lock, so subscribing and removing belong on the main thread too.
 */
#include "platform/NotificationCenter.h"

#include "platform/RunLoop.h"

#include <algorithm>

namespace kw {

void NotificationCenter::addObserver(const void* observer, const std::string& name,
                                     const void* object, Handler handler) {
    // Ids count up and are not reused, so post can tell whether one particular subscription still
    // exists after others were erased.
    entries_.push_back(Entry{nextId_++, observer, name, object, std::move(handler)});
}

void NotificationCenter::removeObserver(const void* observer, const std::string& name, const void* object) {
    std::erase_if(entries_, [&](const Entry& e) {
        return e.observer == observer && (name.empty() || e.name == name) &&
               (object == nullptr || e.object == object);
    });
}

bool NotificationCenter::isSubscribed(uint64_t id) const {
    return std::any_of(entries_.begin(), entries_.end(), [id](const Entry& e) { return e.id == id; });
}

void NotificationCenter::post(const std::string& name, const void* object) {
    if (!isMainThread()) {
        // The name is copied, but the object travels as a bare pointer and must still be
        // meaningful when the post runs.
        runOnMain([this, name, object]() { post(name, object); });
        return;
    }
    // Observers may subscribe or leave while being called: work on a snapshot and skip
    // those that left meanwhile.
    std::vector<std::pair<uint64_t, Handler>> targets;
    for (const Entry& e : entries_)
        if (e.name == name && (e.object == nullptr || e.object == object)) targets.emplace_back(e.id, e.handler);
    Notification n{name, object};
    for (auto& [id, handler] : targets)
        if (isSubscribed(id)) handler(n);
}

NotificationCenter& privateNotificationCenter() {
    static NotificationCenter center;
    return center;
}

}  // namespace kw
