/*
 * Carries work over to the main thread and keeps named deferred calls there. Work is queued in
 * gCalls under a lock, and one posted event per call makes CallReceiver take the front one, so
 * calls start in the order they were queued. A deferred call is a single-shot QTimer filed in
 * pending() under its CallKey. While there is an application object, scheduling and cancelling
 * from other threads pass through the same queue, so the map is changed on the main thread.
 * NestedLoop and Timer wrap Qt's own event loop and timer.
 */
#include "platform/RunLoop.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <tuple>

namespace kw {

namespace {

std::atomic<bool> gMainSet{false};
std::thread::id gMainId;

QObject* mainContext() { return QCoreApplication::instance(); }

// Target and argument are compared as addresses and never dereferenced, the selector by its text.
// A null argument is a key of its own: cancelling it leaves calls with other arguments pending.
struct CallKey {
    const void* target;
    std::string selector;
    const void* arg;
    bool operator<(const CallKey& o) const {
        return std::tie(target, selector, arg) < std::tie(o.target, o.selector, o.arg);
    }
};

// Pending deferred calls; touched on the main thread only.
// Never destroyed: objects cancelling their calls from static destructors still find it.
std::multimap<CallKey, QTimer*>& pending() {
    static auto* calls = new std::multimap<CallKey, QTimer*>();
    return *calls;
}

// The timers belong to the application object; once it is gone so are they.
void dropTimer(QTimer* timer) {
    if (!mainContext()) return;
    timer->stop();
    timer->deleteLater();
}

// Drops every call under the key; there can be several when they were scheduled without
// cancelPrevious.
void cancelOnMain(const CallKey& key) {
    auto range = pending().equal_range(key);
    for (auto it = range.first; it != range.second; ++it) dropTimer(it->second);
    pending().erase(range.first, range.second);
}

void scheduleOnMain(CallKey key, double delay, bool cancelPrevious, std::function<void()> fn) {
    if (cancelPrevious) cancelOnMain(key);
    auto* timer = new QTimer(mainContext());
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    pending().emplace(key, timer);
    // The entry leaves the map before fn runs, so fn can schedule the same key again without
    // finding its own finished call. The timer pointer picks the right entry among equal keys.
    // deleteLater is used because the timer is still emitting its signal here.
    QObject::connect(timer, &QTimer::timeout, timer, [timer, key, fn = std::move(fn)]() {
        auto range = pending().equal_range(key);
        for (auto i = range.first; i != range.second; ++i) {
            if (i->second == timer) {
                pending().erase(i);
                break;
            }
        }
        timer->deleteLater();
        fn();
    });
    // Rounds to the nearest millisecond: 0.1 s gives 100.5, cut to 100.
    timer->start(static_cast<int>(delay * 1000.0 + 0.5));
}

}  // namespace

void setMainThread() {
    // The id is stored before the flag, so a thread that sees the flag set also sees the id.
    gMainId = std::this_thread::get_id();
    gMainSet = true;
}

// Until setMainThread has been called, the application object's thread counts as the main one;
// with neither, the answer is false on every thread.
bool isMainThread() {
    if (gMainSet) return std::this_thread::get_id() == gMainId;
    QObject* ctx = mainContext();
    return ctx && ctx->thread() == QThread::currentThread();
}

namespace {

// Calls handed to the main thread wait in a queue of our own; a posted event only wakes the
// main thread to take the next one. Qt's own hand-over (its futex locks) is invisible to
// ThreadSanitizer, so the calls and their data pass through a lock it can see.
std::mutex gCallsMutex;
std::deque<std::function<void()>> gCalls;
const QEvent::Type kCallEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

class CallReceiver : public QObject {
public:
    bool event(QEvent* e) override {
        std::function<void()> fn;
        {
            // Taken before the event is even looked at: it was made by the posting thread.
            std::lock_guard lock(gCallsMutex);
            if (e->type() != kCallEvent) return QObject::event(e);
            if (gCalls.empty()) return true;
            // The call is moved out and run after the lock is released, so it may itself queue
            // more work through runOnMain without deadlocking.
            fn = std::move(gCalls.front());
            gCalls.pop_front();
        }
        fn();
        return true;
    }
};

// Created by whichever thread first needs it, then moved to the application's thread so that its
// events are delivered there. The move must come from the thread that made the object, hence
// directly after construction.
QObject* callReceiver() {
    static CallReceiver* receiver = [] {
        auto* r = new CallReceiver();
        r->moveToThread(mainContext()->thread());
        return r;
    }();
    return receiver;
}

}  // namespace

// Without an application object there is no loop to wake, so the call runs at once on the calling
// thread.
void runOnMain(std::function<void()> fn) {
    QObject* ctx = mainContext();
    if (!ctx) {
        fn();
        return;
    }
    QObject* receiver = callReceiver();
    auto* wake = new QEvent(kCallEvent);
    {
        // Queued before the event is posted: a wake-up that found the queue empty would be spent,
        // and the call would be left without one.
        std::lock_guard lock(gCallsMutex);
        gCalls.push_back(std::move(fn));
    }
    QCoreApplication::postEvent(receiver, wake);
}

// Running directly on the main thread is essential: waiting there would block the very loop that
// has to run the call.
void runOnMainAndWait(const std::function<void()>& fn) {
    QObject* ctx = mainContext();
    if (!ctx || isMainThread()) {
        fn();
        return;
    }
    struct Done {
        std::mutex mutex;
        std::condition_variable cv;
        bool done = false;
    };
    // Shared, because the waiting thread may wake and return while finish is still using the mutex
    // and condition variable. fn itself can be captured by reference, since the caller does not
    // return until it has ended.
    auto done = std::make_shared<Done>();
    auto finish = [done]() {
        std::lock_guard lock(done->mutex);
        done->done = true;
        done->cv.notify_all();
    };
    runOnMain([&fn, finish]() {
        // Told even when the call fails, so that the waiting thread goes on.
        try {
            fn();
        } catch (...) {
            finish();
            // The exception goes on up the main thread; the waiting caller returns normally and is
            // not told of it.
            throw;
        }
        finish();
    });
    std::unique_lock lock(done->mutex);
    done->cv.wait(lock, [&]() { return done->done; });
}

void performAfterDelay(const void* target, const std::string& selector, const void* arg,
                       double delaySeconds, bool cancelPrevious, std::function<void()> fn) {
    CallKey key{target, selector, arg};
    if (isMainThread()) {
        scheduleOnMain(std::move(key), delaySeconds, cancelPrevious, std::move(fn));
        return;
    }
    // Requests and cancels from one thread share runOnMain's queue, so they take effect in the
    // order that thread made them.
    runOnMain([key = std::move(key), delaySeconds, cancelPrevious, fn = std::move(fn)]() mutable {
        scheduleOnMain(std::move(key), delaySeconds, cancelPrevious, std::move(fn));
    });
}

void queueSelector(const void* target, const std::string& selector, std::function<void()> fn) {
    performAfterDelay(target, selector, nullptr, 0.1, true, std::move(fn));
}

void queueSelectorWith(const void* target, const std::string& selector, const void* arg,
                       std::function<void()> fn) {
    performAfterDelay(target, selector, arg, 0.1, true, std::move(fn));
}

void cancelPerform(const void* target, const std::string& selector, const void* arg) {
    CallKey key{target, selector, arg};
    if (isMainThread())
        cancelOnMain(key);
    else
        runOnMain([key]() { cancelOnMain(key); });
}

// Covers every selector and argument of the target. Once the application object is gone it works
// on the calling thread: dropTimer then leaves the timers alone and only the map entries are
// erased.
void cancelAllPerforms(const void* target) {
    auto cancel = [target]() {
        auto& calls = pending();
        for (auto it = calls.begin(); it != calls.end();) {
            if (it->first.target == target) {
                dropTimer(it->second);
                it = calls.erase(it);
            } else {
                ++it;
            }
        }
    };
    if (isMainThread() || !mainContext())
        cancel();
    else
        runOnMain(cancel);
}

bool hasPendingPerform(const void* target, const std::string& selector, const void* arg) {
    return pending().count(CallKey{target, selector, arg}) > 0;
}

// ---- NestedLoop ------------------------------------------------------------------------

struct NestedLoop::Impl {
    QEventLoop loop;
    // QEventLoop forgets an exit() made before exec(), so the flag remembers it. It is never
    // cleared: after quit(), each later run() returns at once.
    bool quit = false;
};

NestedLoop::NestedLoop() : impl_(std::make_unique<Impl>()) {}

NestedLoop::~NestedLoop() = default;

void NestedLoop::run() {
    if (!impl_->quit) impl_->loop.exec();
}

void NestedLoop::quit() {
    impl_->quit = true;
    impl_->loop.exit(0);
}

// ---- Timer -----------------------------------------------------------------------------

struct Timer::Impl {
    QTimer timer;
};

// The timer is armed on construction. With repeats false it fires once, and isValid() is false
// from then on, as after invalidate().
Timer::Timer(double intervalSeconds, bool repeats, std::function<void()> fn)
    : impl_(std::make_unique<Impl>()), interval_(intervalSeconds) {
    impl_->timer.setSingleShot(!repeats);
    QObject::connect(&impl_->timer, &QTimer::timeout, &impl_->timer, std::move(fn));
    double ms = intervalSeconds * 1000.0;
    // A QTimer interval is an int of milliseconds, so anything longer than 2147483647 ms, nearly
    // 25 days, is held at that limit instead of overflowing the cast.
    impl_->timer.start(ms > 2147483647.0 ? 2147483647 : static_cast<int>(ms + 0.5));
}

Timer::~Timer() = default;

void Timer::invalidate() { impl_->timer.stop(); }

bool Timer::isValid() const { return impl_->timer.isActive(); }

}  // namespace kw
