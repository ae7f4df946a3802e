#include "model/KWSharedText.h"

#include <mutex>
#include <unordered_map>

namespace {

// The texts held now, by their bytes; a text leaves when its last holder lets it go. Workers
// read listings too, hence the lock.
class Pool {
public:
    std::shared_ptr<const std::string> take(std::string_view text) {
        std::lock_guard lock(mutex_);
        auto it = texts_.find(text);
        if (it != texts_.end()) {
            if (auto held = it->second.lock()) return held;
            texts_.erase(it);  // its string is on its way out, waiting for the lock
        }
        std::shared_ptr<const std::string> made(new std::string(text), [this](const std::string* gone) { release(gone); });
        texts_.emplace(std::string_view(*made), made);
        return made;
    }

private:
    void release(const std::string* gone) {
        {
            std::lock_guard lock(mutex_);
            auto it = texts_.find(std::string_view(*gone));
            // A newer string of the same bytes may have taken the place.
            if (it != texts_.end() && it->first.data() == gone->data()) texts_.erase(it);
        }
        delete gone;
    }

    std::mutex mutex_;
    std::unordered_map<std::string_view, std::weak_ptr<const std::string>> texts_;  // keys view the values
};

Pool& pool() {
    static Pool* shared = new Pool;  // never destroyed: texts may be let go during exit
    return *shared;
}

// The texts this thread took last: a listing names the same few owners and groups again and
// again, and these need no lock.
struct RecentTexts {
    static constexpr size_t kSize = 8;
    std::shared_ptr<const std::string> texts[kSize];
    size_t next = 0;

    std::shared_ptr<const std::string> take(std::string_view text) {
        for (const auto& t : texts)
            if (t && *t == text) return t;
        auto taken = pool().take(text);
        texts[next] = taken;
        next = (next + 1) % kSize;
        return taken;
    }
};

}  // namespace

void KWSharedText::assign(std::string_view text) {
    if (text.empty()) {
        text_.reset();
        return;
    }
    if (text_ && *text_ == text) return;
    thread_local RecentTexts recent;
    text_ = recent.take(text);
}

const std::string& KWSharedText::noText() {
    static const std::string none;
    return none;
}
