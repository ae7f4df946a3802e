/*
 * Loads the free-space figure of a file system and turns it into text. validate() starts an
 * operation while the status is Invalid, and its result arrives in operationFinished(), which
 * stores the block count, sets the status and notifies observers. availSpace() starts that load
 * itself when needed, so a caller may get an empty string first and the figure after the
 * notification.
 */
#include "model/KWFSInfo.h"

#include "model/KWFileRep.h"
#include "model/KWFileSystemRep.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"

#include <algorithm>
#include <cstdio>

KWFSInfo::KWFSInfo(KWFileRep* source) : srcRep_(source) {
    repStatus_ = KWStatusInvalid;
    if (source) setFsRep(source->fsRep());
}

std::shared_ptr<KWFSInfo> KWFSInfo::newWithSourceRep(KWFileRep* source) {
    return std::shared_ptr<KWFSInfo>(new KWFSInfo(source));
}

void KWFSInfo::setBlockSize(uint64_t blockSize, uint64_t availBlocks, unsigned id) {
    blockSize_ = blockSize;
    availBlocks_ = availBlocks;
    fileSystemID_ = id;
}

int KWFSInfo::validate() {
    // A loaded, loading or failed info is left alone; it has to become Invalid before another load
    // starts.
    if (repStatus_ != KWStatusInvalid || !fsRep_) return 1;
    kw::trace(2, "RELOADING FSINFO, %s\n", srcRep_ ? srcRep_->fullPath().c_str() : "");
    std::shared_ptr<KWOpTarget> source = srcRep_ ? srcRep_->self() : nullptr;
    auto key = startOperation(KWOpFSInfo, source, KWOpInfo{});
    if (!key) return 1;
    // Set before the request goes out, so a second validate() returns at the check above instead
    // of starting another load.
    repStatus_ = KWStatusLoadingInfo;
    // Not started: only the bookkeeping, no figure; the status waits for the next invalidation.
    if (fsRep_->getFileSystemInfoFor(this, *key) == 0) KWGenericRep::operationFinished(*key, std::nullopt, 1);
    return 1;
}

std::optional<std::string> KWFSInfo::availSpace() {
    if (blockSize_ == 0) {
        kw::logFailure("KWFSInfo", "availSpace", "No BlockSize, cannot return Avail Space");
        return std::nullopt;
    }
    std::string label = (fsName_.empty() ? std::string("hard") : fsName_) + " disk";
    if (repStatus_ == KWStatusInvalid) {
        validate();
        // An info whose figures are there at once goes on to the text; one that is still loading
        // answers with an empty string.
        if (repStatus_ != KWStatusValid) return std::string();
    }
    if (repStatus_ != KWStatusValid) return std::nullopt;
    // Blocks times block size overflow 32 bits on any modern disk.
    long double bytes = static_cast<long double>(availBlocks_) * static_cast<long double>(blockSize_);
    char buf[128];
    // The limit is decimal but the divisors are binary: 999999 bytes show as 976.56 KB, 1000000
    // bytes as 0.95 MB.
    if (bytes < 1000000.0L)
        std::snprintf(buf, sizeof buf, "%.2Lf KB available on %s", bytes / 1024.0L, label.c_str());
    else
        std::snprintf(buf, sizeof buf, "%.2Lf MB available on %s", bytes / 1048576.0L, label.c_str());
    return std::string(buf);
}

std::shared_ptr<KWRexecFSInfo> KWRexecFSInfo::newWithSourceRep(KWFileRep* source) {
    return std::shared_ptr<KWRexecFSInfo>(new KWRexecFSInfo(source));
}

void KWRexecFSInfo::operationFinished(const std::string& key, const KWData& data, int retCode) {
    // Keeps this object alive to the end, even if an observer or the bookkeeping drops the last
    // other reference.
    auto self = shared_from_this();
    // A load that failed shows no figure (rather than "0.00 KB") and reloads after the next
    // invalidation.
    if (retCode == 1 && data && !data->empty()) {
        // A negative count becomes 0 instead of wrapping to a huge unsigned number.
        availBlocks_ = static_cast<uint64_t>(std::max(0LL, kw::integerValue(*data)));
        repStatus_ = KWStatusValid;
    } else {
        repStatus_ = KWStatusFailed;
    }
    // Posted after the status is set, so observers that call availSpace() see the new state.
    if (fsRep_) kw::privateNotificationCenter().post(fsRep_->fsInfoNotificationName(), fsRep_);
    KWGenericRep::operationFinished(key, data, retCode);
}
