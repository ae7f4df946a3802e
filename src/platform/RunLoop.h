// The main run loop: hand-over of work to the main thread, deferred calls that collapse
// repeated requests, and timers. Built on the Qt Core event loop; needs a QCoreApplication.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace kw {

// The thread that owns the user interface, the trees and the timers.
void setMainThread();
bool isMainThread();

// Runs `fn` on the main thread, later. Safe from any thread.
void runOnMain(std::function<void()> fn);
// Runs `fn` on the main thread and waits for it; on the main thread it runs at once.
void runOnMainAndWait(const std::function<void()>& fn);

// Deferred calls. A call is named by its target, an operation name and an argument (all
// compared by identity); requests from other threads are scheduled on the main thread.
// Whoever schedules a call on an object cancels it before the object goes away.
void performAfterDelay(const void* target, const std::string& selector, const void* arg,
                       double delaySeconds, bool cancelPrevious, std::function<void()> fn);
// Cancels any pending call of `selector` on `target` with no argument, then schedules one
// after 0.1 s: many requests within that time collapse into one call.
void queueSelector(const void* target, const std::string& selector, std::function<void()> fn);
// The same for one argument; only a pending call with the same argument is cancelled.
void queueSelectorWith(const void* target, const std::string& selector, const void* arg,
                       std::function<void()> fn);
void cancelPerform(const void* target, const std::string& selector, const void* arg);
void cancelAllPerforms(const void* target);
bool hasPendingPerform(const void* target, const std::string& selector, const void* arg);

// A nested run of the main loop, for a caller on the main thread that must wait for
// something the user does. quit() ends it (before run() too: run() then returns at once).
class NestedLoop {
public:
    NestedLoop();
    ~NestedLoop();
    NestedLoop(const NestedLoop&) = delete;
    NestedLoop& operator=(const NestedLoop&) = delete;

    void run();
    void quit();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// A timer on the main thread's run loop. Destroying it stops it.
class Timer {
public:
    Timer(double intervalSeconds, bool repeats, std::function<void()> fn);
    ~Timer();
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

    void invalidate();
    bool isValid() const;
    double interval() const { return interval_; }

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    double interval_;
};

}  // namespace kw
