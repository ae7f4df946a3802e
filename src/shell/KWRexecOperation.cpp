/*
 * Runs one operation on a worker thread against a shell connection and turns the templates' output
 * into a result code and a return object. Control enters at executeThreadCommand, goes through the
 * dispatch in runCommand to one handler, and comes back to release the session. The handlers
 * borrow that session into targetHandle_, collect failure text in errorString_, and read
 * connStatus_, where 0 means the operation was aborted and yields 4. Directory listings for a
 * transfer walk are fetched on the worker too, but parsed on the main thread, which owns the tree.
 */
#include "shell/KWRexecOperation.h"

#include "model/KWOpCode.h"
#include "platform/Log.h"
#include "platform/RunLoop.h"
#include "shell/KWRexecFileRep.h"
#include "shell/KWRexecFileSystemRep.h"

KWRexecFileSystemRep* KWRexecOperation::shellDocument() const { return dynamic_cast<KWRexecFileSystemRep*>(connectionObject_); }

// The session is given back here once runCommand returns, so handlers can leave early at any point
// without releasing it themselves.
int KWRexecOperation::executeThreadCommand(const std::string&, int op, KWData& returnObject) {
    int result = runCommand(op, returnObject);
    releaseHandle();
    return result;
}

int KWRexecOperation::needSession(KWData& returnObject) {
    if (allocateHandle() == 1) return 1;
    returnObject = errorString_;
    return connStatus_ == 0 ? 4 : 6;
}

// Output counts as failure even when the run itself reported 1: a run of 1 with the text "denied"
// gives 2. A failed run without output also gives 2.
int KWRexecOperation::emptyAnswerRule(int run, const CommandResult& answer) {
    if (run == 1 && answer.text.empty()) return 1;
    // Every failure keeps its words, even one of a single line.
    std::string text = answer.text;
    // Guarantees at least one character, so the size() - 1 below cannot wrap around on an empty
    // answer.
    if (text.empty() || text.back() != '\n') text += '\n';
    if (appendErrorStringWithData(text) == 1) errorString_ += "\n" + text.substr(0, text.size() - 1);
    return 2;
}

// Needs a session already in targetHandle_. The answer is passed by reference, so the rule reads
// it after run has filled it.
int KWRexecOperation::runQuiet(const std::string& command, const std::vector<ShellArg>& args) {
    CommandResult answer;
    return emptyAnswerRule(shellDocument()->run(*targetHandle_, &answer, command, args), answer);
}

// A step must put its own words into errorString_, since only its code is looked at here: anything
// but 1 makes the whole result 2, and the loop goes on to the next file.
int KWRexecOperation::forEachFile(KWData& returnObject, const std::function<int(const KWShellFileStep&)>& step) {
    if (int s = needSession(returnObject); s != 1) return s;
    int result = 1;
    for (const KWShellFileStep& file : fileSteps_) {
        if (connStatus_ == 0) return 4;
        reportProgress(KWProgressText, shellDocument()->displayStringFor(file.name.empty() ? file.destName : file.name));
        if (step(file) != 1) result = 2;
    }
    // An abort during the last step is caught here, otherwise it would be reported as that step's
    // success or failure.
    if (connStatus_ == 0) return 4;
    if (result != 1) returnObject = errorString_;
    return result;
}

int KWRexecOperation::listing(int op, KWData& returnObject) {
    KWRexecFileSystemRep* doc = shellDocument();
    if (allocateHandle() != 1) {
        returnObject = errorString_;
        return connStatus_ == 0 ? 4 : 6;
    }
    // Loading a link's target has to follow the link whatever the document's setting; a plain
    // directory load follows links only when the document does.
    bool follow = op == KWOpLoadLinkTarget || doc->chaseLinks();
    CommandResult answer;
    int r = doc->run(*targetHandle_, &answer, doc->listingTemplate(false),
                     {doc->lsPath(), ShellArg::option(doc->lsFlags()), ShellArg::option(follow ? doc->linkFlag() : std::string()),
                      srcDir_, doc->uuencodePath()});
    if (connStatus_ == 0) return 4;
    if (r != 1) {
        errorString_ += answer.text;
        returnObject = errorString_;
        return 2;
    }
    returnObject = std::move(answer.text);
    // Text already in errorString_ turns the result into 2, although the listing is still handed
    // back.
    return errorString_.empty() ? 1 : 2;
}

int KWRexecOperation::existence(KWData& returnObject) {
    KWRexecFileSystemRep* doc = shellDocument();
    // Waits for a session like any operation: a busy pool says nothing about the file.
    if (allocateHandle() != 1) {
        returnObject = errorString_;
        return connStatus_ == 0 ? 4 : 6;
    }
    std::optional<bool> file = doc->testPath(srcDir_, KWTypeFile, *targetHandle_, &errorString_);
    // The second question is asked only if the first got an answer. No answer to either ends in 2,
    // so a silent host is not mistaken for a missing file.
    std::optional<bool> directory = file ? doc->testPath(srcDir_, KWTypeDirectory, *targetHandle_, &errorString_) : std::nullopt;
    if (connStatus_ == 0) return 4;
    if (!file || !directory) {
        returnObject = errorString_;
        return 2;
    }
    // Directory is checked first, so a path that passes both tests is reported as a directory.
    returnObject = std::to_string(*directory ? KWTypeDirectory : *file ? KWTypeFile : 0);
    return 1;
}

int KWRexecOperation::runCommand(int op, KWData& returnObject) {
    KWRexecFileSystemRep* doc = shellDocument();
    // The handlers below use the document without checking it, so this test has to come before the
    // dispatch.
    if (!doc) return 2;
    if (kwIsTransferPlan(op) || kwIsTransferExecution(op)) return runTransfer(op, returnObject);
    switch (op) {
    case KWOpLoadDirectory:
    case KWOpLoadLinkTarget: return listing(op, returnObject);
    case KWOpCheckExistence: return existence(returnObject);
    case KWOpFSInfo: {
        if (allocateHandle() != 1) {
            returnObject = errorString_;
            return 6;
        }
        CommandResult answer;
        int r = doc->run(*targetHandle_, &answer, doc->usesLongDF() ? "longdf" : "df", {srcDir_, ShellArg::option(doc->dfCommand())});
        if (r != 1) errorString_ += answer.text;
        returnObject = r == 1 ? answer.text : errorString_;
        return errorString_.empty() ? 1 : 2;
    }
    case KWOpSize: {
        if (allocateHandle() != 1) {
            returnObject = errorString_;
            return 6;
        }
        CommandResult answer;
        int r = doc->run(*targetHandle_, &answer, "findsize", {srcDir_});
        if (connStatus_ == 0) return 4;
        returnObject = answer.text;
        // The answer must begin with a digit: "5120 /home" gives 1, while an error message or an
        // empty answer gives 2. The text is returned in both cases.
        return r == 1 && !answer.text.empty() && answer.text[0] >= '0' && answer.text[0] <= '9' ? 1 : 2;
    }
    case KWOpRename:
    case KWOpMove:
    case KWOpCopy:
    case KWOpLink:
    case KWOpDuplicate:
    case KWOpDelete:
    case KWOpNewFolder:
    case KWOpNewFile:
    case KWOpCompress:
    case KWOpDecompress:
    case KWOpSetPermissions:
    case KWOpSetGroup: return fileCommand(op, returnObject);
    default:
        if (kw::loggingLevel() >= 0) kw::logFailure("KWRexecOperation", "_runCommand:returnObject:", "Unknown operation!!!");
        returnObject = KWFileSystemRep::notSupportedText(op);
        return 2;
    }
}

int KWRexecOperation::synchronousValidate(const KWFileRepPtr& rep, int chaseLinks, int needCD) {
    KWFileSystemRep* target = srcConnectionObject_ && rep->fsRep() == srcConnectionObject_ ? srcConnectionObject_ : connectionObject_;
    auto* doc = dynamic_cast<KWRexecFileSystemRep*>(target);
    if (!doc) return 2;
    // A reference, not a copy: when allocateHandle fills targetHandle_ below, the new session is
    // seen through it.
    std::shared_ptr<KWFileHandle>& handle = target == srcConnectionObject_ ? srcHandle_ : targetHandle_;
    if (!handle || !handle->isValidHandle()) {
        // Only the main connection's session can be borrowed here; the source's must already be
        // open, or the answer is 6.
        if (target != connectionObject_) return 6;
        if (allocateHandle() != 1) return 6;
    }
    // These two plans list a link as itself, whatever the caller asked for.
    if (op_ == KWOpDownloadPlan || op_ == KWOpHostToHostPlan) chaseLinks = 0;
    const std::string link = chaseLinks ? doc->linkFlag() : std::string();
    CommandResult answer;
    // The two templates take their arguments in different orders: the path comes first when
    // changing directory, and after the ls options otherwise.
    int r = needCD ? doc->run(*handle, &answer, doc->listingTemplate(true),
                              {rep->fullPath(), doc->lsPath(), ShellArg::option(doc->lsFlags()), ShellArg::option(link), doc->uuencodePath()})
                   : doc->run(*handle, &answer, doc->listingTemplate(false),
                              {doc->lsPath(), ShellArg::option(doc->lsFlags()), ShellArg::option(link), rep->fullPath(), doc->uuencodePath()});
    if (connStatus_ == 0) return 4;
    if (r != 1) {
        errorString_ += answer.text;
        return 2;
    }
    // Nothing to parse counts as success, but the rep's status is left as it was.
    if (answer.text.empty()) return 1;
    // The tree is the main thread's: the listing is read there.
    int parsed = 0;
    std::string error;
    // The lambda writes to locals of this stack frame, so the worker has to wait for it to finish.
    // A rep of another class leaves parsed at 0 and ends in 2.
    kw::runOnMainAndWait([&]() {
        auto* shellRep = dynamic_cast<KWRexecFileRep*>(rep.get());
        parsed = shellRep ? shellRep->parseData(answer.text, 3, doc, rep->fullPath(), true, &error) : 0;
        if (parsed == 1) rep->setRepStatus(KWStatusValid, false);
    });
    // Parser messages are kept even when the parse succeeded, and do not change the result by
    // themselves.
    if (!error.empty()) errorString_ += error;
    return parsed == 1 ? 1 : 2;
}

int KWRexecOperation::cdToDir(const std::string& path, const std::shared_ptr<KWFileHandle>& handle) {
    KWRexecFileSystemRep* doc = documentOf(handle);
    if (!doc || !handle) return 2;
    CommandResult answer;
    int r = doc->run(*handle, &answer, "cdtodir", {path});
    if (connStatus_ == 0) return 4;
    // Completing the run is not enough: the answer must also start with 0, so "0" gives 1 while
    // "1" or no text gives 2.
    return r == 1 && !answer.text.empty() && answer.text[0] == '0' ? 1 : 2;
}
