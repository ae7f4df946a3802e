// A notification center of the program's own: observers subscribe to a name, optionally
// for one object, and are called on the main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kw {

struct Notification {
    std::string name;
    const void* object = nullptr;
};

class NotificationCenter {
public:
    using Handler = std::function<void(const Notification&)>;

    // `observer` identifies the subscriber for removal; a null `object` observes every
    // object posting under the name.
    void addObserver(const void* observer, const std::string& name, const void* object, Handler handler);
    // Removes the observer's subscriptions matching the name and object (empty name or null
    // object: any).
    void removeObserver(const void* observer, const std::string& name = {}, const void* object = nullptr);
    // Calls the matching observers in the order they subscribed. Posting from another
    // thread hands the post to the main thread.
    void post(const std::string& name, const void* object);

    size_t observerCount() const { return entries_.size(); }

private:
    struct Entry {
        uint64_t id;
        const void* observer;
        std::string name;
        const void* object;
        Handler handler;
    };
    std::vector<Entry> entries_;
    uint64_t nextId_ = 1;
    bool isSubscribed(uint64_t id) const;
};

// The program's private center (distinct from any platform-wide one).
NotificationCenter& privateNotificationCenter();

}  // namespace kw
