// The shell connection's transfer hooks: the operation is made and its planning phase
// started here; the panel's step between the phases concludes it with the execution code.
#include "shell/KWRexecFileSystemRep.h"

#include "engine/KWProcessPanelManager.h"
#include "model/KWOpCode.h"
#include "shell/KWRexecOperation.h"

namespace {

// A new transfer operation of `doc` for the process cell of `key`, with what the cell
// carries about it: the new name of its one item, and whether it moves.
std::shared_ptr<KWRexecOperation> transferOperation(const std::string& key, KWFileSystemRep* doc, const KWFileRepPtr& source,
                                                    const KWFileRepPtr& target) {
    auto operation = KWConnection::newConnectionForKey<KWRexecOperation>(key, doc);
    operation->setSrcRep(source);
    operation->setTargetRep(target);
    if (auto cell = KWProcessPanelManager::shared().processCellWithKey(key)) {
        operation->setTargetNewName(cell->infoDict().newName);
        operation->setMode(cell->infoDict().transferMode);
    }
    return operation;
}

}  // namespace

int KWRexecFileSystemRep::remoteToLocal(const KWFileRepPtr& source, const KWFileRepPtr& target, int op, const std::string& key) {
    if (!source || !target) return 0;
    return runCommand(op, transferOperation(key, this, source, target), true);
}

int KWRexecFileSystemRep::localToRemote(const KWFileRepPtr& source, const KWFileRepPtr& into, int op, const std::string& key) {
    if (!source || !into) return 0;
    return runCommand(op, transferOperation(key, this, source, into), true);
}

int KWRexecFileSystemRep::remoteToRemoteStart(const KWFileRepPtr& source, const KWFileRepPtr& target, const std::string& key) {
    // Planned by the source's document: the source host is the one listed.
    auto* sourceDoc = source ? dynamic_cast<KWRexecFileSystemRep*>(source->fsRep()) : nullptr;
    if (!sourceDoc || !target) return 0;
    return sourceDoc->runCommand(KWOpHostToHostPlan, transferOperation(key, sourceDoc, source, target), true);
}

int KWRexecFileSystemRep::concludeRemoteToLocal(const std::shared_ptr<KWOperationObject>& op, int code) {
    auto operation = std::dynamic_pointer_cast<KWRexecOperation>(op);
    return operation ? runCommand(code, operation, true) : 0;
}

int KWRexecFileSystemRep::concludeLocalToRemote(const std::shared_ptr<KWOperationObject>& op, int code) {
    auto operation = std::dynamic_pointer_cast<KWRexecOperation>(op);
    return operation ? runCommand(code, operation, true) : 0;
}

int KWRexecFileSystemRep::concludeRemoteToRemote(const std::shared_ptr<KWOperationObject>& op, int code) {
    auto operation = std::dynamic_pointer_cast<KWRexecOperation>(op);
    if (!operation) return 0;
    // The execution works for this, the target's, document; the planning document becomes
    // the source, and its sessions are taken afresh.
    operation->releaseHandle();
    operation->setSrcConnectionObject(operation->connectionObject());
    operation->setConnectionObject(this);
    return runCommand(code, operation, true);
}
