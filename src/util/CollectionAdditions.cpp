#include "util/CollectionAdditions.h"

#include "platform/UserDefaults.h"

namespace kw {

PLDict mergeDataFromDict(const PLDict& receiver, const PLDict& other) {
    if (other.empty()) return receiver;
    PLDict out = receiver;
    for (const auto& [key, value] : other) {
        const PLValue* mine = receiver.find(key);
        if (value.isDict() && mine && mine->isDict())
            out.set(key, PLValue(mergeDataFromDict(mine->dict(), value.dict())));
        else
            out.set(key, value);
    }
    return out;
}

bool writePersistentDefaults(const std::string& key, const PLValue& value) {
    UserDefaults& defaults = UserDefaults::standard();
    defaults.setObject(key, value);
    return defaults.synchronize();
}

}  // namespace kw
