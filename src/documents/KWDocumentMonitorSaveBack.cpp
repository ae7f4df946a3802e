// Saving back: the changed copy is sent into the remote file's directory in place of the
// file, one save back at a time; a change made while one runs is sent when it has ended.
#include "documents/KWDocumentMonitor.h"

#include "documents/KWDocumentMonitorState.h"
#include "engine/KWProcessPanelManager.h"
#include "model/KWOpCode.h"
#include "platform/Alert.h"
#include "platform/Log.h"
#include "platform/RunLoop.h"

#include <sys/stat.h>

namespace {

// Whether the process panel shows a save back into `rep`, from whatever copy.
bool saveBackRunningFor(const KWFileRep* rep) {
    for (const auto& cell : KWProcessPanelManager::shared().rows())
        if (cell->targetRep().get() == rep && (cell->op() == KWOpSaveBackPlan || cell->op() == KWOpSaveBack)) return true;
    return false;
}

}  // namespace

void KWDocumentMonitor::documentModified() {
    kw::trace(0, "KWDocumentMonitor:documentModified - %s\n", docPath_.c_str());
    struct stat st;
    if (::lstat(docPath_.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
        // Something put in the copy's place (a link) is never read and sent.
        kw::runAlert("Alert", docPath_ + " is no longer a file of its own and is not saved back");
        documentClosed(0);
        return;
    }
    auto now = KWDocumentStamp::of(docPath_);
    if (!now) {
        documentClosed(0);
        return;
    }
    // Still changing since it was seen (an editor writing in place, truncated first): sent
    // once it has stood still for a turn, so the host never gets the half-written file.
    if (now != modificationDate_) {
        modificationDate_ = now;
        std::weak_ptr<KWDocumentMonitor> weak = weak_from_this();
        kw::queueSelector(this, "documentModified", [weak]() {
            if (auto self = weak.lock()) self->documentModified();
        });
        return;
    }
    const KWFileRepPtr& rep = fileRep_;
    if (!rep->isWritable()) {
        int answer = kw::runAlert("Alert", rep->description() + " is not writable\nSaving this document back will probably fail",
                                  "Abort", "Try anyway", "Stop monitoring this document");
        if (answer == kw::AlertOther) documentClosed(0);
        if (answer != kw::AlertAlternate) return;
    }
    if (saving_ || saveBackRunningFor(rep.get())) {
        saveAgain_ = true;
        return;
    }
    if (rep->isLink()) {
        int answer = kw::runAlert(
            "Alert",
            "The document you are trying to save is a link. Kelpwire opened the file the link points to, but saving back this "
            "document may fail because of ownership or permission problems. If it succeeds, it will replace the link with an "
            "actual copy of the document!",
            "Cancel", "Save Back Anyway", "Stop monitoring this document");
        if (answer == kw::AlertOther) documentClosed(0);
        if (answer != kw::AlertAlternate) return;
    }
    sentStamp_ = now;
    saving_ = true;
    saveAgain_ = false;
    std::weak_ptr<KWDocumentMonitor> weak = weak_from_this();
    // One that cannot start ends at once, as a failure: the changes stay unsaved.
    rep->copyLocalPath({docPath_}, KWOpSaveBackPlan, [weak](bool saved) {
        if (auto self = weak.lock()) self->saveBackFinished(saved);
    });
}

void KWDocumentMonitor::saveBackFinished(bool saved) {
    saving_ = false;
    if (saved) savedStamp_ = sentStamp_;
    kw::trace(2, "Saved back %s: %d\n", docPath_.c_str(), saved ? 1 : 0);
    // What changed while the save back ran goes now; a failed one is tried again only with
    // a newer change.
    auto now = KWDocumentStamp::of(docPath_);
    if (saveAgain_ && now && now != sentStamp_) {
        saveAgain_ = false;
        modificationDate_ = now;
        std::weak_ptr<KWDocumentMonitor> weak = weak_from_this();
        kw::queueSelector(this, "documentModified", [weak]() {
            if (auto self = weak.lock()) self->documentModified();
        });
    }
    saveAgain_ = false;
    if (monitorStatus_ == Closed || monitorStatus_ == OpenedUnmonitored) kwdocs::schedulePass();
}
