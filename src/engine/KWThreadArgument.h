// The pool of worker-thread records: each operation runs on a worker and its result is
// delivered exactly once, on the main thread, to whoever started it.
#pragma once

#include "model/KWOperationObject.h"

#include <memory>
#include <string>
#include <vector>

class KWProcessCell;

class KWThreadArgument {
public:
    enum Status { Free = 0, Running = 1, Finished = 2, Delivering = 3 };

    // Starts `op` on `target`: on a new worker thread when the user default UsesThreads is
    // on, else to its end inside this call. An empty key gets a generated one.
    static void newThreadForOp(int op, const std::shared_ptr<KWOperationObject>& target, const std::string& key);
    // The main-thread delivery step, run every 0.1 s while any operation runs and at once
    // when one finishes.
    static void loopCheck();

    static size_t poolSize();
    static bool usesThreads();
    // Reads UsesThreads again (tests switch it).
    static void reloadUsesThreads();
    // True while any record runs or waits for delivery.
    static bool anyRunning();

    int threadStatus() const { return threadStatus_; }
    const std::string& connKey() const { return connKey_; }

private:
    KWThreadArgument() = default;
    void fakeThreadSelector();
    void deliver();

    std::string connKey_;
    std::shared_ptr<KWOperationObject> target_;
    KWData returnObject_;
    int op_ = 0;
    int threadStatus_ = Running;  // under the global lock
    int retCode_ = 0;
    std::shared_ptr<KWProcessCell> processCell_;
    uint64_t identity_ = 0;
    bool threaded_ = true;
};
