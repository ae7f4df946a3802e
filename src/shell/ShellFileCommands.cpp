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

int KWRexecOperation::placeFiles(int op, KWData& returnObject) {
    KWRexecFileSystemRep* doc = shellDocument();
    if (int s = needSession(returnObject); s != 1) return s;
    int result = 1;
    for (const KWShellFileStep& step : fileSteps_) {
        if (connStatus_ == 0) break;
        reportProgress(11, step.name);
        CommandResult answer;
        int r = 2;
        switch (op) {
        case KWOpRename:
        case KWOpMove:
            r = doc->run(*targetHandle_, &answer, op == KWOpRename ? "changename" : "movefile",
                         {step.dir, step.name, step.destPath(), step.replaces});
            break;
        case KWOpCopy:
            r = doc->run(*targetHandle_, &answer, "copyfile",
                         {step.dir, step.name, step.destDir, step.destName, step.replaces, KWRexecFileSystemRep::randomName()});
            break;
        case KWOpDuplicate: {
            // The name the tree suggested, or the next one the host has free.
            std::string name = step.destName;
            std::optional<bool> taken;
            while ((taken = doc->testPath(kw::stringByAppendingPathComponent(step.destDir, name, '/'), 0, *targetHandle_,
                                          &errorString_)).value_or(false) &&
                   name.size() <= kLongestName)
                name = KWFileRep::nextDuplicateName(name);
            if (!taken) {
                result = 2;
                continue;
            }
            r = doc->run(*targetHandle_, &answer, "copyfile",
                         {step.dir, step.name, step.destDir, name, "", KWRexecFileSystemRep::randomName()});
            break;
        }
        case KWOpLink:
            if (!step.replaces.empty()) {
                r = doc->run(*targetHandle_, &answer, "removereplaced", {step.destPath(), step.replaces});
                if (emptyAnswerRule(r, answer) != 1) {
                    result = 2;
                    continue;
                }
            }
            r = doc->run(*targetHandle_, &answer, "linkfile", {step.path(), step.destPath()});
            break;
        default: break;
        }
        if (emptyAnswerRule(r, answer) != 1) result = 2;
    }
    return stepsResult(result, returnObject);
}

int KWRexecOperation::deleteFiles(KWData& returnObject) {
    KWRexecFileSystemRep* doc = shellDocument();
    if (int s = needSession(returnObject); s != 1) return s;
    int result = 1;
    for (const KWShellFileStep& step : fileSteps_) {
        if (connStatus_ == 0) break;
        reportProgress(11, step.name);
        CommandResult answer;
        // "0" once the name is gone.
        int r = doc->run(*targetHandle_, &answer, "deletefile", {step.dir, step.name, step.name, step.name});
        if (r == 1 && !answer.text.empty() && answer.text[0] == '0') continue;
        if (r != 1) errorString_ += "\n" + answer.text;
        errorString_ += "\nFailed to delete " + doc->displayStringFor(step.path());
        result = 2;
    }
    return stepsResult(result, returnObject);
}

int KWRexecOperation::makeEntry(int op, KWData& returnObject) {
    KWRexecFileSystemRep* doc = shellDocument();
    if (int s = needSession(returnObject); s != 1) return s;
    int result = 1;
    for (const KWShellFileStep& step : fileSteps_) {
        CommandResult answer;
        int r = doc->run(*targetHandle_, &answer, op == KWOpNewFolder ? "newfolder" : "newfile", {step.destPath()});
        if (emptyAnswerRule(r, answer) != 1) result = 2;
    }
    return stepsResult(result, returnObject);
}
