// A file from one host onto another: the source session prints it through uuencode, the
// bytes are decoded here and encoded afresh into the target session's uudecode. Nothing the
// source host prints reaches the target shell: only decoded bytes cross, under a begin line
// of our own.
#include "shell/KWRexecOperation.h"

#include "shell/KWRexecFileSystemRep.h"
#include "shell/ShellDownload.h"
#include "shell/ShellUpload.h"
#include "shell/TransferNames.h"
#include "util/PathAdditions.h"

namespace {
constexpr double kCompressedFactor = 1.6;
}  // namespace

int KWRexecOperation::transferRemoteToRemote(const KWFileRepPtr& rep) {
    if (connStatus_ == 0) return 4;
    KWRexecFileSystemRep* target = shellDocument();
    auto* source = dynamic_cast<KWRexecFileSystemRep*>(srcConnectionObject_);
    if (!target || !source || !targetHandle_ || !srcHandle_) return 2;
    const std::string name = targetNameFor(*rep);
    const std::string shownName = target->displayStringFor(name), shownDir = target->displayStringFor(targetDir_);
    // Compressed data crosses as it is only when both ends use the same program.
    const bool compressed = kw::transfersCompress(*source) && kw::transfersCompress(*target) && !kw::isCompressedName(rep->filename()) &&
                            !source->compressPath().empty() && !target->uncompressPath().empty() &&
                            kw::lastPathComponent(source->compressPath(), '/') == kw::lastPathComponent(target->compressPath(), '/');
    const double factor = compressed ? kCompressedFactor : 1.0;
    const double listed = rep->isLink() ? -1.0 : rep->fSize();
    reportBytes(shownName, 0, listed, factor);

    const std::string tmp = kw::transferTemporaryName();
    std::string error;
    kw::ShellUpload upload(*target, *targetHandle_, connStatus_);
    const kw::UploadTarget into{targetDir_,
                                tmp,
                                target->uudecodePath(),
                                compressed ? target->uncompressPath() : std::string(),
                                name,
                                rep->permissions() >= 0 ? rep->permissions() : 0600,
                                kw::touchDateOption(rep->modifyDate(), target->modifyDateIndex()),
                                replacesTarget(*rep)};
    if (!upload.start(into, error)) {
        if (connStatus_ == 0) return 4;
        errorString_ += "\nCannot write to " + shownDir + ": " + error;
        return 2;
    }
    kw::ShellDownload download(*source, *srcHandle_, connStatus_);
    bool targetStopped = false;  // the target's decoder stopped: finish() reads its end
    const bool arrived =
        download.start(source->uuencodePath(), rep->fullPath(), compressed ? source->compressPath() : std::string(), error) &&
        download.deliver(
            [&](std::string_view bytes, std::string& why) {
                if (!upload.write(bytes, why)) {
                    targetStopped = true;
                    return false;
                }
                reportBytes(shownName, static_cast<double>(download.decodedBytes()), listed, factor);
                return true;
            },
            error);
    // The source's statuses are in before the data ends on the target, which takes the file
    // as soon as its data is whole.
    const bool whole = compressed || listed < 0 || static_cast<double>(download.decodedBytes()) == listed;
    if (connStatus_ == 0 || (!targetStopped && (!arrived || !whole))) {
        upload.abandon();
        removeTemporary(*target, targetHandle_, tmp);
        if (connStatus_ == 0) return 4;
        if (arrived && !whole)
            error = std::to_string(download.decodedBytes()) + " bytes arrived of " + std::to_string(static_cast<long long>(listed));
        errorString_ += "\nFailed to transfer " + rep->displayPath() + " to " + shownDir + (error.empty() ? std::string() : ": " + error);
        return 2;
    }
    std::string finishError;
    if (!upload.finish(finishError)) {
        if (!targetHandle_->isValidHandle()) removeTemporary(*target, targetHandle_, tmp);
        if (connStatus_ == 0) return 4;
        std::string why = !finishError.empty() ? finishError : error;
        errorString_ += "\nFailed to transfer " + rep->displayPath() + " to " + shownDir + (why.empty() ? std::string() : ": " + why);
        return 2;
    }
    reportBytes(shownName, listed, listed, 1.0);
    reportProgress(KWProgressText, "Complete...");
    return 1;
}
