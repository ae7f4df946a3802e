// Additions to arrays and dictionaries.
#pragma once

#include "platform/PropertyList.h"

#include <algorithm>
#include <vector>

namespace kw {

// Adds the object unless that very object is already there; true when added.
template <class T>
bool addObjectIfAbsent(std::vector<T>& array, const T& object) {
    if (std::find(array.begin(), array.end(), object) != array.end()) return false;
    array.push_back(object);
    return true;
}

// The receiver's entries overlaid with `other`'s; nested dictionaries merge by the same rule.
PLDict mergeDataFromDict(const PLDict& receiver, const PLDict& other);

// Stores one value in the program's persistent defaults and writes them to disk at once.
bool writePersistentDefaults(const std::string& key, const PLValue& value);

}  // namespace kw
