// What an FTP document starts when a viewer acts on its files: each request becomes a
// KWFTPOperation on a worker. What FTP cannot do ends at once as a failure that says so.
#include "ftp/KWFTPFileSystemRep.h"

#include "engine/KWProcessPanelManager.h"
#include "ftp/KWFTPMultipleRep.h"
#include "ftp/KWFTPOperation.h"
#include "model/KWOpCode.h"

namespace {

// Ends the operation of `key` as a failure with `text`; 1 once it ended.
int failAtOnce(const std::string& key, const std::string& text) {
    auto cell = KWProcessPanelManager::shared().processCellWithKey(key);
    std::shared_ptr<KWOpTarget> receiver = cell ? cell->targetRep() : nullptr;
    if (!receiver) return 0;
    receiver->operationFinished(key, text, 2);
    return 1;
}

std::string notOverFtp(int op) { return KWGenericRep::opName(op) + " is not supported over FTP"; }

constexpr const char* kNeedsTwoConnections =
    "Copy or move operations require at least 2 simultaneous connections. Please check the Connection Preferences Panel";

}  // namespace

std::shared_ptr<KWFTPOperation> KWFTPFileSystemRep::newOperation(const std::string& key) {
    auto operation = KWConnection::newConnectionForKey<KWFTPOperation>(key, this);
    // The new name of a transfer's one item and whether it moves travel with its process cell.
    if (auto cell = KWProcessPanelManager::shared().processCellWithKey(key)) {
        operation->setTargetNewName(cell->infoDict().newName);
        operation->setMode(cell->infoDict().transferMode);
    }
    return operation;
}

int KWFTPFileSystemRep::fileOp(int op, const KWFileRepPtr& target, const KWFileRepPtr& source, const std::string& key) {
    if (op == KWOpLink || op == KWOpCompress || op == KWOpDecompress) return failAtOnce(key, notOverFtp(op));
    if (op >= KWOpSetGroup && op <= KWOpLoadLinkTarget) return failAtOnce(key, "Illegal rexec op");
    if (!source) return 0;
    const bool copies = op == KWOpMove || op == KWOpCopy || op == KWOpDuplicate;
    // A copy on one server takes a second connection to it.
    if (copies && maxConnections() < 2) return failAtOnce(key, kNeedsTwoConnections);
    auto operation = newOperation(key);
    operation->setSrcRep(source);
    KWFileRep* parent = source->parent();
    operation->setSrcDir(parent ? parent->fullPath() : std::string());
    switch (op) {
    case KWOpMove:
    case KWOpCopy:
        operation->setSrcFileReps(source->assembleFiles());
        operation->setTargetDir(target ? target->fullPath() : std::string());
        operation->setTargetRep(target);
        break;
    case KWOpDuplicate:
        operation->setSrcFileReps(source->assembleFiles());
        operation->setTargetDir(operation->srcDir());
        // The placeholder carries the new name, to be written in the connection's encoding.
        if (target) target->setIsUpperAscii(1);
        operation->setTargetRep(target);
        break;
    case KWOpDelete:
    case KWOpNewFolder:
    case KWOpNewFile:
        operation->setTargetDir(target ? target->fullPath() : std::string());
        operation->setTargetRep(target);
        break;
    default: return failAtOnce(key, "Unknown operation!!!");
    }
    return runOperation(op, operation);
}

int KWFTPFileSystemRep::changeName(const KWFileRepPtr& rep, const std::string& newName, const std::string& key) {
    if (!rep) return 0;
    auto operation = newOperation(key);
    KWFileRep* parent = rep->parent();
    operation->setSrcDir(parent ? parent->fullPath() : std::string());
    operation->setSrcRep(rep);
    operation->setTargetDir(newName);
    return runOperation(KWOpRename, operation);
}

int KWFTPFileSystemRep::setGroup(const std::string&, const KWFileRepPtr&, const std::string& key) {
    return failAtOnce(key, notOverFtp(KWOpSetGroup));
}

int KWFTPFileSystemRep::getFileSystemInfoFor(KWGenericRep*, const std::string& key) { return failAtOnce(key, notOverFtp(KWOpFSInfo)); }

int KWFTPFileSystemRep::setPerms(int mode, const KWFileRepPtr& rep, int recursive, int changedFlag, int, int,
                                 const std::string& key) {
    if (!rep) return 0;
    auto operation = newOperation(key);
    operation->setSrcRep(rep);
    operation->setRecursiveFlag(recursive);
    operation->setPerms(mode);
    operation->setChangedFlag(changedFlag);
    return runOperation(KWOpSetPermissions, operation);
}

int KWFTPFileSystemRep::getSizeInfoFor(const KWFileRepPtr& rep, const std::string& key) {
    if (!rep) return 0;
    auto operation = newOperation(key);
    operation->setSrcRep(rep);
    return runOperation(KWOpSize, operation);
}

int KWFTPFileSystemRep::remoteToRemoteStart(const KWFileRepPtr& source, const KWFileRepPtr& target, const std::string& key) {
    // This, the target's, document holds the main connection; the source's gives the second.
    auto* sourceDoc = source ? dynamic_cast<KWFTPFileSystemRep*>(source->fsRep()) : nullptr;
    if (!sourceDoc || !target) return 0;
    auto operation = newOperation(key);
    operation->setSrcRep(source);
    operation->setTargetRep(target);
    operation->setSrcConnectionObject(sourceDoc);
    return runOperation(KWOpHostToHostPlan, operation);
}

int KWFTPFileSystemRep::concludeRemoteToRemote(const std::shared_ptr<KWOperationObject>& op, int code) {
    auto operation = std::dynamic_pointer_cast<KWFTPOperation>(op);
    return operation ? runOperation(code, operation) : 0;
}

std::shared_ptr<KWMultipleRep> KWFTPFileSystemRep::newMultipleRep(const std::vector<KWFileRepPtr>& reps) {
    return KWFTPMultipleRep::newWithReps(reps, this);
}
