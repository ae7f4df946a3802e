// What runs on a worker thread for one operation and what the process panel reads of it:
// an operation object, or a document opening its connection.
#pragma once

#include "model/KWOpTarget.h"

#include <string>

// What the process panel shows for an operation's progress (`KWProgress::messageIndex`).
enum KWProgressMessage : int {
    KWProgressNothing = -1,
    KWProgressCopyStarted = 1,    // "Copying started..."
    KWProgressExpanding = 3,      // "Copying complete, expanding..."
    KWProgressDone = 4,           // "Done..."; the worker's last word
    KWProgressCleaningUp = 5,     // "Cleaning up..."
    KWProgressAborted = 7,        // "Aborted, please wait..."; the worker's last word
    KWProgressCopying = 8,        // "Copying NAME (N bytes)"
    KWProgressCopyingName = 9,    // "Copying NAME"
    KWProgressCopyingUnknown = 10,  // as KWProgressCopying, the percentage not known
    KWProgressText = 11,          // the text as it stands
    KWProgressTextDone = 12,      // "TEXT ...Done"
};

// One reading of an operation's progress fields, taken under the global lock.
struct KWProgress {
    int messageIndex = -1;  // -1: nothing to show
    double total = -1.0;    // bytes, -1: unknown
    int percent = -1;       // -1: unknown
    std::string text;       // usually a file name
    double rate = -1.0;     // bytes a second of the transfer under way, -1: none
};

class KWOperationObject {
public:
    virtual ~KWOperationObject() = default;
    // Runs on the worker; answers the result code and may leave a result object.
    virtual int executeThreadCommand(const std::string& key, int op, KWData& returnObject) = 0;
    virtual KWProgress progress() const = 0;
    // Abort: flags the operation as stopped and interrupts its blocking I/O; descriptors
    // are closed by their owner, never here.
    virtual void deallocateHandle() = 0;
    // The stronger release, ten seconds after an abort that did not end the operation.
    virtual void reallyDeallocateHandle() { deallocateHandle(); }
    // Transfer phases.
    virtual void preTransferFinished() {}
    virtual int assembleFinalTransferObjects(int op) { (void)op; return 1; }
};
