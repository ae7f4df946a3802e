/*
 * Builds a tree of transfer plans in which a node shares ownership of its children, and answers
 * questions about the planned operations, or changes them, by walking down the tree.
 */
#include "engine/KWFileTransfer.h"

#include "platform/Log.h"

#include <algorithm>

std::shared_ptr<KWFileTransfer> KWFileTransfer::newWithRep(KWFileRepPtr rep) {
    return std::shared_ptr<KWFileTransfer>(new KWFileTransfer(std::move(rep)));
}

void KWFileTransfer::resumeAll() {
    // A node that is skipped or made a link keeps its plan, but the walk still goes on to its
    // children.
    if (opNeeded_ == Copy) opNeeded_ = Resume;
    for (const auto& child : children_) child->resumeAll();
}

void KWFileTransfer::addTransferObject(const std::shared_ptr<KWFileTransfer>& child) {
    if (!child) {
        kw::logFailure("KWFileTransfer", "addTransferObject:", "NO TRANSFER ERROR");
        return;
    }
    children_.push_back(child);
}

void KWFileTransfer::removeTransferObject(const KWFileTransfer* child) {
    auto it = std::find_if(children_.begin(), children_.end(), [child](const auto& c) { return c.get() == child; });
    if (!child || it == children_.end()) {
        kw::logFailure("KWFileTransfer", "removeTransferObject:", "NO TRANSFER ERROR");
        return;
    }
    children_.erase(it);
}

bool KWFileTransfer::copiesWholeTree() const {
    // Resume does not count as Copy, so after resumeAll() this answers false.
    if (opNeeded_ != Copy) return false;
    for (const auto& child : children_)
        if (!child->copiesWholeTree()) return false;
    return true;
}
