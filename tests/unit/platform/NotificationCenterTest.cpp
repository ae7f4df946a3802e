/*
 * Registers callbacks by observer, name and object, posts to them and counts the calls. Observers
 * and objects are told apart by address alone, so plain local integers serve for both. A post on
 * the main thread calls its observers before it returns; one from a worker waits for the main
 * loop.
 */
#include "platform/NotificationCenter.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <thread>

using namespace kw;

namespace {

TEST(NotificationCenter, ObserversByNameAndObject) {
    NotificationCenter center;
    int a = 0, b = 0, any = 0;
    int objA = 1, objB = 2;
    int observer1 = 0, observer2 = 0;
    center.addObserver(&observer1, "KW_1_2", &objA, [&](const Notification& n) {
        EXPECT_EQ(n.object, &objA);
        ++a;
    });
    center.addObserver(&observer1, "KW_1_2", &objB, [&](const Notification&) { ++b; });
    // A null object takes the name from any sender, so this one counts both posts of KW_1_2.
    // KW_1_3 has no observer.
    center.addObserver(&observer2, "KW_1_2", nullptr, [&](const Notification&) { ++any; });
    center.post("KW_1_2", &objA);
    center.post("KW_1_2", &objB);
    center.post("KW_1_3", &objA);
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 1);
    EXPECT_EQ(any, 2);

    // Ends one registration only; observer1 still listens to objB until it is removed without a
    // name.
    center.removeObserver(&observer1, "KW_1_2", &objA);
    center.post("KW_1_2", &objA);
    EXPECT_EQ(a, 1);
    EXPECT_EQ(any, 3);
    center.removeObserver(&observer1);
    center.removeObserver(&observer2);
    EXPECT_EQ(center.observerCount(), 0u);
}

TEST(NotificationCenter, AnObserverRemovedDuringAPostIsNotCalled) {
    NotificationCenter center;
    int first = 0, second = 0;
    int o1 = 0, o2 = 0;
    center.addObserver(&o1, "n", nullptr, [&](const Notification&) {
        ++first;
        // The first callback runs while the post is under way, so whether an observer is still
        // registered has to be checked just before its call, not only when the post begins.
        center.removeObserver(&o2);
    });
    center.addObserver(&o2, "n", nullptr, [&](const Notification&) { ++second; });
    center.post("n", nullptr);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 0);
}

TEST(NotificationCenter, PostsFromWorkersAreDeliveredOnTheMainThread) {
    NotificationCenter center;
    std::thread::id seen;
    int o = 0;
    center.addObserver(&o, "n", nullptr, [&](const Notification&) { seen = std::this_thread::get_id(); });
    // The worker ends before the main loop runs, so the notification has to outlive the thread
    // that posted it.
    std::thread worker([&]() { center.post("n", nullptr); });
    worker.join();
    EXPECT_EQ(seen, std::thread::id());  // not delivered on the worker
    ASSERT_TRUE(kwtest::runUntil([&]() { return seen != std::thread::id(); }));
    EXPECT_EQ(seen, std::this_thread::get_id());
}

}  // namespace
