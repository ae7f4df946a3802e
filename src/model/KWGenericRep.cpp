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
    case KWOpLoadDirectory: return "Loading Directory";
    case KWOpFSInfoName:
    case KWOpFSInfo: return "Loading Filesystem Info";
    case KWOpSetPermissions: return "Setting Permissions";
    case KWOpRename: return "Renaming";
    case KWOpSize: return "Sizing";
    case KWOpMove: return "Moving";
    case KWOpCopy: return "Copying";
    case KWOpLink: return "Linking";
    case KWOpDelete: return "Deleting";
    case KWOpCompress: return "Compressing";
    case KWOpDuplicate: return "Duplicating";
    case KWOpSetGroup: return "Setting File Group";
    case KWOpDecompress: return "Decompressing";
    case KWOpOpenConnection: return "Initializing File System";
    case KWOpLoadLinkTarget: return "Loading Link Target";
    case KWOpDownloadPlan:
    case KWOpUploadPlan:
    case KWOpOpenDocumentPlan:
    case KWOpSaveBackPlan:
    case KWOpHostToHostPlan: return "Checking Source Files";
    case KWOpDownload:
    case KWOpUpload: return "Transferring Files";
    case KWOpOpenDocument: return "Opening Document";
    case KWOpSaveBack: return "Saving back";
    case KWOpCheckExistence: return "Checking Existence";
    default: return "File Operation";
    }
}

void KWGenericRep::setFsRep(KWFileSystemRep* fs) {
    fsRep_ = fs;
    fsIdentity_ = fs ? fs->identity() : 0;
}

std::string KWGenericRep::statusNotificationName() const {
    char buf[64];
    std::snprintf(buf, sizeof buf, "KW_%llu_%llu", static_cast<unsigned long long>(identity()),
                  static_cast<unsigned long long>(fsIdentity_));
    return buf;
}
