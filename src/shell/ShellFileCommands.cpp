// Renames, moves, copies, links, duplicates, deletions and new entries on one host, one
// file at a time. The host decides what is in the way: the templates check each target
// right before they act and refuse what the user was not asked about.
#include "shell/KWRexecOperation.h"

#include "model/KWOpCode.h"
#include "shell/KWRexecFileSystemRep.h"
#include "util/PathAdditions.h"

namespace {

// Names grow by "CopyOf" while the host has them; a file system takes no longer one.
constexpr size_t kLongestName = 255;

}  // namespace

std::string KWShellFileStep::path() const { return kw::stringByAppendingPathComponent(dir, name, '/'); }
std::string KWShellFileStep::destPath() const { return kw::stringByAppendingPathComponent(destDir, destName, '/'); }

int KWRexecOperation::fileCommand(int op, KWData& returnObject) {
    auto each = [&](auto step) { return forEachFile(returnObject, step); };
    switch (op) {
    case KWOpDelete: return each([&](const KWShellFileStep& f) { return deleteFile(f); });
    case KWOpNewFolder:
    case KWOpNewFile: return each([&](const KWShellFileStep& f) { return makeEntry(op, f); });
    case KWOpCompress:
    case KWOpDecompress: return each([&](const KWShellFileStep& f) { return archiveFile(op, f); });
    case KWOpSetPermissions: {
        const std::string mode = getPermString(perms_, changedFlag_);
        if (mode.empty()) return 1;  // every bit left as it is
        return each([&](const KWShellFileStep& f) { return setPermissions(mode, f); });
    }
    case KWOpSetGroup: return each([&](const KWShellFileStep& f) { return setGroupOf(f); });
    default: return each([&](const KWShellFileStep& f) { return placeFile(op, f); });
    }
}

int KWRexecOperation::placeFile(int op, const KWShellFileStep& step) {
    KWRexecFileSystemRep* doc = shellDocument();
    switch (op) {
    case KWOpRename:
    case KWOpMove:
        return runQuiet(op == KWOpRename ? "changename" : "movefile", {step.dir, step.name, step.destPath(), step.replaces});
    case KWOpCopy:
        return runQuiet("copyfile", {step.dir, step.name, step.destDir, step.destName, step.replaces,
                                     KWRexecFileSystemRep::randomName()});
    case KWOpDuplicate: {
        // The name the tree suggested, or the next one the host has free.
        std::string name = step.destName;
        std::optional<bool> taken;
        while ((taken = doc->testPath(kw::stringByAppendingPathComponent(step.destDir, name, '/'), 0, *targetHandle_,
                                      &errorString_))
                   .value_or(false) &&
               name.size() <= kLongestName)
            name = KWFileRep::nextDuplicateName(name);
        if (!taken) return 2;
        return runQuiet("copyfile", {step.dir, step.name, step.destDir, name, "", KWRexecFileSystemRep::randomName()});
    }
    case KWOpLink:
        if (!step.replaces.empty() && runQuiet("removereplaced", {step.destPath(), step.replaces}) != 1) return 2;
        return runQuiet("linkfile", {step.path(), step.destPath()});
    default: return 2;
    }
}

int KWRexecOperation::deleteFile(const KWShellFileStep& step) {
    return deleteOnHost(*shellDocument(), *targetHandle_, step.dir, step.name);
}

int KWRexecOperation::deleteOnHost(KWRexecFileSystemRep& doc, KWFileHandle& handle, const std::string& dir,
                                   const std::string& name) {
    CommandResult answer;
    // "0" once the name is gone.
    int r = doc.run(handle, &answer, "deletefile", {dir, name, name, name});
    if (r == 1 && !answer.text.empty() && answer.text[0] == '0') return 1;
    if (r != 1) errorString_ += "\n" + answer.text;
    errorString_ += "\nFailed to delete " + doc.displayStringFor(kw::stringByAppendingPathComponent(dir, name, '/'));
    return 2;
}

int KWRexecOperation::makeEntry(int op, const KWShellFileStep& step) {
    return runQuiet(op == KWOpNewFolder ? "newfolder" : "newfile", {step.destPath()});
}
