#include "model/KWIconLookup.h"

namespace {
std::shared_ptr<KWIconLookup>& current() {
    static std::shared_ptr<KWIconLookup> lookup = std::make_shared<KWIconLookup>();
    return lookup;
}
}  // namespace

KWIconLookup& KWIconLookup::shared() { return *current(); }

void KWIconLookup::setShared(std::shared_ptr<KWIconLookup> lookup) {
    current() = lookup ? std::move(lookup) : std::make_shared<KWIconLookup>();
}
