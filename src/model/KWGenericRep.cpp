#include "model/KWGenericRep.h"

#include "model/KWFileSystemRep.h"
#include "model/KWOpCode.h"

#include <cstdio>

#include <atomic>

uint64_t kwNextIdentity() {
    // Small numbers stay free: some notification names put a fixed code where an identity
    // stands in others ("KW_9_<document>" for free-space figures).
    static std::atomic<uint64_t> next{1000};
    return next.fetch_add(1, std::memory_order_relaxed);
}

KWGenericRep::KWGenericRep() : identity_(kwNextIdentity()) {}

KWGenericRep::~KWGenericRep() = default;

std::string KWGenericRep::opName(int code) {
    switch (code) {
    case 3: return "Loading Directory";
    case 7:
    case 9: return "Loading Filesystem Info";
    case 8: return "Setting Permissions";
    case 10: return "Renaming";
    case 11: return "Sizing";
    case 13: return "Moving";
    case 14: return "Copying";
    case 15: return "Linking";
    case 16: return "Deleting";
    case 17: return "Compressing";
    case 18: return "Duplicating";
    case 20: return "Setting File Group";
    case 29: return "Decompressing";
    case 30: return "Initializing File System";
    case 35: return "Loading Link Target";
    case 39:
    case 41:
    case 44:
    case 46:
    case 48: return "Checking Source Files";
    case 40:
    case 42: return "Transferring Files";
    case 45: return "Opening Document";
    case 47: return "Saving back";
    case KWOpCheckExistence: return "Checking Existence";
    default: return "File Operation";
    }
}

std::string KWGenericRep::statusNotificationName() const {
    char buf[64];
    std::snprintf(buf, sizeof buf, "KW_%llu_%llu", static_cast<unsigned long long>(identity()),
                  static_cast<unsigned long long>(fsRep_ ? fsRep_->identity() : 0));
    return buf;
}
