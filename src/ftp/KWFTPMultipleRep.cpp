/*
 * Builds a selection from a list of files and, for a duplicate, walks it member by member: start
 * an operation, put a placeholder in the parent directory if there is one, then hand both to the
 * file system.
 */
#include "ftp/KWFTPMultipleRep.h"

#include "model/KWFileSystemRep.h"
#include "model/KWOpCode.h"

std::shared_ptr<KWMultipleRep> KWFTPMultipleRep::newWithReps(const std::vector<KWFileRepPtr>& reps, KWFileSystemRep* fs) {
    // An empty list gives null, so callers must check; three files give a selection named "3
    // items".
    if (reps.empty()) return nullptr;
    auto selection = make<KWFTPMultipleRep>(KWTypeMultiple, std::to_string(reps.size()) + " items", fs);
    selection->selectedArray_ = reps;
    return selection;
}

void KWFTPMultipleRep::fileOp(int code, const KWFileRepPtr& source, const std::shared_ptr<KWViewer>& viewer,
                              const std::string& name) {
    if (code != KWOpDuplicate || !fsRep_) {
        KWMultipleRep::fileOp(code, source, viewer, name);
        return;
    }
    KWFileRep* dir = parent();
    for (const KWFileRepPtr& member : selectedArray_) {
        KWOpInfo info;
        info.argument = member;
        auto key = startOperation(KWOpDuplicate, member, info, true, true);
        // Without a key this member is passed over before any placeholder is made; the others
        // still go on.
        if (!key) continue;
        const std::string copyName = member->duplicateName();
        KWFileRepPtr placeholder = member->isDirectory() ? fsRep_->newDirectoryRep(member->fileType(), copyName)
                                                         : fsRep_->newFileRep(member->fileType(), copyName);
        if (dir) {
            placeholder->setParent(dir);
            dir->addFileRep(placeholder);
        }
        // A return of 0 ends the operation here, under the key it was started with.
        if (fsRep_->fileOp(KWOpDuplicate, placeholder, member, *key) == 0) KWFileRep::operationFinished(*key, std::nullopt, 1);
    }
}
