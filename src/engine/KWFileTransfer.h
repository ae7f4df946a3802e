// One node of a transfer plan: a source file or directory and what to do with it.
#pragma once

#include "model/KWFileRep.h"

#include <memory>
#include <vector>

class KWFileTransfer {
public:
    // Resume: the copy in the way is the first part of the file; it goes on from its end
    // where that is so (no operation code stands for it).
    enum Plan { Copy = 14, NewLink = 15, Skip = 43, Resume = 101 };

    static std::shared_ptr<KWFileTransfer> newWithRep(KWFileRepPtr rep);

    const KWFileRepPtr& fileRep() const { return fileRep_; }
    int opNeeded() const { return opNeeded_; }
    void setOpNeeded(int op) { opNeeded_ = op; }
    // Whether the user agreed to replace what has the record's name at the target: without
    // that, a name found taken there fails the item instead of being replaced.
    bool replaces() const { return replaces_; }
    void setReplaces(bool r) { replaces_ = r; }
    // Whether every item below would be copied (none skipped or made a link instead).
    bool copiesWholeTree() const;
    // This plan and those below it that copy resume instead.
    void resumeAll();
    void addTransferObject(const std::shared_ptr<KWFileTransfer>& child);
    void removeTransferObject(const KWFileTransfer* child);
    const std::vector<std::shared_ptr<KWFileTransfer>>& transferObjects() const { return children_; }
    std::string description() const { return fileRep_ ? fileRep_->description() : std::string(); }

private:
    explicit KWFileTransfer(KWFileRepPtr rep) : fileRep_(std::move(rep)) {}
    KWFileRepPtr fileRep_;
    int opNeeded_ = Copy;
    bool replaces_ = false;
    std::vector<std::shared_ptr<KWFileTransfer>> children_;
};
