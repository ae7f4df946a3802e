// The file commands of a shell connection, on the main thread: each finds the files it acts
// on in the tree, asks what the tree shows in the way, and starts one operation that carries
// them out on the host (ShellFileCommands.cpp and beside it).
#include "shell/KWRexecFileSystemRep.h"

#include "engine/KWProcessPanelManager.h"
#include "model/KWOpCode.h"
#include "platform/Alert.h"
#include "shell/KWRexecOperation.h"

namespace {

std::string parentPath(const KWFileRep& rep) {
    const KWFileRep* parent = rep.parent();
    return parent ? parent->fullPath() : std::string();
}

KWShellFileStep stepFor(const KWFileRep& file) {
    KWShellFileStep step;
    step.dir = parentPath(file);
    step.name = file.filename();
    return step;
}

// What the tree shows at `name` in `dir`: the user was asked about it and agreed to replace
// it, and the host replaces nothing else.
std::string kindShownAt(const KWFileRep* dir, const std::string& name) {
    KWFileRepPtr there = dir ? dir->fileWithName(name) : nullptr;
    if (!there) return {};
    if (there->isLink()) return "link";
    return there->isDirectory() ? "dir" : "file";
}

std::vector<KWShellFileStep> stepsFor(const std::vector<KWFileRepPtr>& files) {
    std::vector<KWShellFileStep> steps;
    for (const KWFileRepPtr& file : files) steps.push_back(stepFor(*file));
    return steps;
}

}  // namespace

int KWRexecFileSystemRep::fileOp(int op, const KWFileRepPtr& target, const KWFileRepPtr& source, const std::string& key) {
    if (!runsShellCommands()) return notSupported(key);
    if (!target) return 0;
    std::vector<KWShellFileStep> steps;
    switch (op) {
    case KWOpMove:
    case KWOpCopy:
    case KWOpLink: {
        // Files of another connection come by a transfer, never by a command here.
        if (!source || source->fsRep() != this) return notSupported(key);
        auto files = source->assembleFilesForOp(op, target.get(), key);
        if (!files || files->empty()) return 0;
        auto cell = KWProcessPanelManager::shared().processCellWithKey(key);
        const std::string newName = cell ? cell->infoDict().newName : std::string();
        for (const KWFileRepPtr& file : *files) {
            KWShellFileStep step = stepFor(*file);
            step.destDir = target->fullPath();
            step.destName = newName.empty() ? file->filename() : newName;
            step.replaces = kindShownAt(target.get(), step.destName);
            steps.push_back(std::move(step));
        }
        break;
    }
    case KWOpDelete: steps = stepsFor(target->assembleFiles()); break;
    case KWOpCompress:
    case KWOpDecompress:
        if (op == KWOpCompress && compressPath_.empty()) {
            kw::runAlert("Alert", "No compress program is specified for this connection, please reset Preferences!");
            return 0;
        }
        if (uncompressPath_.empty()) {
            kw::runAlert("Alert", "No uncompress program is specified for this connection, please reset Preferences!");
            return 0;
        }
        if (!source) return 0;
        steps = stepsFor(source->assembleFiles());
        break;
    case KWOpDuplicate:
        if (!source) return 0;
        steps = stepsFor(source->assembleFiles());
        for (KWShellFileStep& step : steps) {
            step.destDir = step.dir;
            // The placeholder's name, the first the tree had free; the host may take a later one.
            step.destName = steps.size() == 1 ? target->filename() : KWFileRep::nextDuplicateName(step.name);
        }
        break;
    case KWOpNewFolder:
    case KWOpNewFile: {
        KWShellFileStep step;
        step.destDir = parentPath(*target);
        step.destName = target->filename();
        steps.push_back(std::move(step));
        break;
    }
    default: return notSupported(key);
    }
    if (steps.empty()) return 0;
    auto operation = KWConnection::newConnectionForKey<KWRexecOperation>(key, this);
    operation->setSrcRep(source);
    operation->setTargetRep(target);
    operation->setFileSteps(std::move(steps));
    return runCommand(op, operation, true);
}

int KWRexecFileSystemRep::changeName(const KWFileRepPtr& rep, const std::string& newName, const std::string& key) {
    if (!runsShellCommands()) return notSupported(key);
    if (!rep || !rep->parent()) return 0;
    KWShellFileStep step = stepFor(*rep);
    step.destDir = step.dir;
    step.destName = newName;
    step.replaces = kindShownAt(rep->parent(), newName);
    auto operation = KWConnection::newConnectionForKey<KWRexecOperation>(key, this);
    operation->setSrcRep(rep);
    operation->setFileSteps({std::move(step)});
    return runCommand(KWOpRename, operation, true);
}

int KWRexecFileSystemRep::setGroup(const std::string& group, const KWFileRepPtr& rep, const std::string& key) {
    if (!runsShellCommands()) return notSupported(key);
    if (!rep) return 0;
    auto operation = KWConnection::newConnectionForKey<KWRexecOperation>(key, this);
    operation->setSrcRep(rep);
    operation->setGroupName(group);
    // Each member of a selection by its own path.
    operation->setFileSteps(stepsFor(rep->assembleFiles()));
    return runCommand(KWOpSetGroup, operation, true);
}

int KWRexecFileSystemRep::setPerms(int mode, const KWFileRepPtr& rep, int recursive, int changedFlag, int, int,
                                   const std::string& key) {
    if (!runsShellCommands()) return notSupported(key);
    if (!rep || KWRexecOperation::getPermString(mode, changedFlag).empty()) return 0;
    auto operation = KWConnection::newConnectionForKey<KWRexecOperation>(key, this);
    operation->setSrcRep(rep);
    operation->setPerms(mode);
    operation->setRecursiveFlag(recursive);
    operation->setChangedFlag(changedFlag);
    operation->setFileSteps(stepsFor(rep->assembleFiles()));
    return runCommand(KWOpSetPermissions, operation, true);
}
