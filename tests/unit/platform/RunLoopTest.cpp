/*
 * Checks deferred calls, hand-over to the main thread and timers by queueing lambdas and then
 * turning the main thread's loop with kwtest::spinFor or kwtest::runUntil. The lambdas capture
 * locals by reference, so a test has to run or cancel what it queued before it returns. The
 * addresses of local ints serve as targets and arguments; only their identity matters, not their
 * values. Flags that one thread sets and another polls are atomic.
 */
#include "platform/RunLoop.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace kw;
using Clock = std::chrono::steady_clock;

namespace {

TEST(DeferredCalls, RequestsWithinTheDelayCollapseIntoOneCallAfterTheLast) {
    int target = 0;
    int calls = 0;
    Clock::time_point secondRequest, called;
    queueSelector(&target, "reload", [&]() { ++calls; });
    kwtest::spinFor(0.05);
    secondRequest = Clock::now();
    queueSelector(&target, "reload", [&]() {
        ++calls;
        called = Clock::now();
    });
    ASSERT_TRUE(kwtest::runUntil([&]() { return calls > 0; }, 2));
    // Keeps the loop turning after the first call, so that a second call that had not been
    // collapsed would still be counted.
    kwtest::spinFor(0.2);
    EXPECT_EQ(calls, 1);
    // Measured from the second request: a delay of 0.1 s that still ran from the first would leave
    // only about 0.05 s here and miss the bound.
    double delay = std::chrono::duration<double>(called - secondRequest).count();
    EXPECT_GE(delay, 0.09);
}

TEST(DeferredCalls, ArgumentsAndTargetsAreKeptApart) {
    int target = 0, other = 0;
    int argA = 0, argB = 0;
    int a = 0, b = 0, o = 0;
    queueSelectorWith(&target, "show", &argA, [&]() { ++a; });
    queueSelectorWith(&target, "show", &argB, [&]() { ++b; });
    queueSelectorWith(&target, "show", &argA, [&]() { ++a; });  // replaces the first
    queueSelector(&other, "show", [&]() { ++o; });
    EXPECT_TRUE(hasPendingPerform(&target, "show", &argA));
    kwtest::spinFor(0.3);
    // The first and third requests share target, name and argument, so they count as one; argB and
    // the other target each keep their own.
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 1);
    EXPECT_EQ(o, 1);
}

TEST(DeferredCalls, WithoutCancelBothRunAndCancelStopsThem) {
    int target = 0;
    int calls = 0;
    performAfterDelay(&target, "tick", nullptr, 0.05, false, [&]() { ++calls; });
    performAfterDelay(&target, "tick", nullptr, 0.05, false, [&]() { ++calls; });
    kwtest::spinFor(0.2);
    EXPECT_EQ(calls, 2);

    performAfterDelay(&target, "tick", nullptr, 0.05, false, [&]() { ++calls; });
    performAfterDelay(&target, "other", nullptr, 0.05, false, [&]() { ++calls; });
    cancelPerform(&target, "tick", nullptr);
    kwtest::spinFor(0.2);
    // Only "other" survives the cancel, which takes the calls from 2 to 3.
    EXPECT_EQ(calls, 3);

    performAfterDelay(&target, "tick", nullptr, 0.05, false, [&]() { ++calls; });
    cancelAllPerforms(&target);
    kwtest::spinFor(0.2);
    EXPECT_EQ(calls, 3);
}

TEST(DeferredCalls, RequestsFromAWorkerRunOnTheMainThread) {
    int target = 0;
    std::atomic<bool> ran{false};
    std::thread::id where;
    std::thread worker([&]() {
        queueSelector(&target, "report", [&]() {
            where = std::this_thread::get_id();
            // Set after where is written, so a thread that sees ran as true can also read where.
            ran = true;
        });
    });
    worker.join();
    ASSERT_TRUE(kwtest::runUntil([&]() { return ran.load(); }));
    EXPECT_EQ(where, std::this_thread::get_id());
}

TEST(MainThread, WorkHandedOverWithAndWithoutWaiting) {
    EXPECT_TRUE(isMainThread());
    int value = 0;
    runOnMainAndWait([&]() { value = 1; });  // on the main thread it runs at once
    EXPECT_EQ(value, 1);

    std::atomic<bool> workerDone{false};
    std::atomic<bool> ranOnMain{false};
    std::thread worker([&]() {
        EXPECT_FALSE(isMainThread());
        runOnMainAndWait([&]() { ranOnMain = isMainThread(); });
        workerDone = true;  // only after the main thread ran it
    });
    // The loop has to turn before the join: the worker is blocked until the main thread runs its
    // lambda, so joining first would hang.
    ASSERT_TRUE(kwtest::runUntil([&]() { return workerDone.load(); }));
    worker.join();
    EXPECT_TRUE(ranOnMain);

    std::atomic<int> later{0};
    std::thread poster([&]() { runOnMain([&]() { later = 1; }); });
    poster.join();
    // The poster has already ended although its lambda has not run, so runOnMain does not wait.
    EXPECT_EQ(later, 0);
    ASSERT_TRUE(kwtest::runUntil([&]() { return later == 1; }));
}

TEST(Timers, RepeatingAndOneShot) {
    int repeats = 0, once = 0;
    {
        Timer repeating(0.02, true, [&]() { ++repeats; });
        Timer single(0.02, false, [&]() { ++once; });
        // Both timers have the same interval, so by the third repeat the single one has long been
        // due.
        ASSERT_TRUE(kwtest::runUntil([&]() { return repeats >= 3; }, 2));
        EXPECT_EQ(once, 1);
        EXPECT_FALSE(single.isValid());
        EXPECT_TRUE(repeating.isValid());
        repeating.invalidate();
        int stopped = repeats;
        kwtest::spinFor(0.1);
        EXPECT_EQ(repeats, stopped);
    }
    Timer* t = new Timer(0.02, true, [&]() { ++repeats; });
    delete t;  // destroying stops it
    int before = repeats;
    kwtest::spinFor(0.1);
    EXPECT_EQ(repeats, before);
}

}  // namespace
