// Worker-thread records: each operation's result reaches its starter exactly once, on the
// main thread, and the records are reused.
#include "EngineTest.h"

#include "platform/RunLoop.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <thread>

namespace kwtest {
namespace {

// Work that runs a given body on the worker.
class Work : public KWOperationObject {
public:
    explicit Work(std::function<int(KWData&)> body) : body_(std::move(body)) {}
    // What the body returns becomes the result code, and what it writes to out becomes the data.
    // The command arguments play no part.
    int executeThreadCommand(const std::string&, int, KWData& out) override { return body_(out); }
    KWProgress progress() const override { return {}; }
    void deallocateHandle() override {}

private:
    std::function<int(KWData&)> body_;
};

// Whoever started an operation: it records each delivery and takes the row away.
class Receiver : public KWOpTarget {
public:
    struct Delivery {
        std::string key;
        KWData data;
        int code;
        bool onMain;
    };
    std::vector<Delivery> got;
    std::function<void()> onDelivery;

    // The thread is noted at the moment of arrival. The row is removed here because that is left
    // to whoever started the operation. onDelivery comes last, when the delivery is already in the
    // list.
    void operationFinished(const std::string& key, const KWData& data, int retCode) override {
        got.push_back({key, data, retCode, kw::isMainThread()});
        KWProcessPanelManager::shared().removeProcessCellWithKey(key);
        if (onDelivery) onDelivery();
    }
    std::string fullPath() const override { return {}; }
    std::string description() const override { return "receiver"; }
    KWFileSystemRep* owningDocument() const override { return nullptr; }
};

class ThreadArgumentTest : public EngineTest {
protected:
    // Starts `body` as an operation whose result goes to `receiver`; answers the key.
    std::string start(const std::shared_ptr<Receiver>& receiver, std::function<int(KWData&)> body, int op = 11) {
        // The row is made first because its key goes along with the work and comes back with the
        // result. The check is an EXPECT, since an ASSERT can stand only in a function that
        // returns nothing.
        auto key = manager().addOp(op, nullptr, receiver, KWOpInfo{});
        EXPECT_TRUE(key.has_value());
        KWThreadArgument::newThreadForOp(op, std::make_shared<Work>(std::move(body)), *key);
        return *key;
    }
};

TEST_F(ThreadArgumentTest, EveryResultArrivesOnceOnTheMainThread) {
    constexpr int kOps = 8;
    std::vector<std::shared_ptr<Receiver>> receivers;
    std::vector<std::string> keys;
    // Several workers count here at the same time, so the counter has to be atomic.
    std::atomic<int> onWorkers{0};
    for (int i = 0; i < kOps; ++i) {
        receivers.push_back(std::make_shared<Receiver>());
        // i is copied because it changes while the workers run. The counter is a reference and
        // lives until all results are in.
        keys.push_back(start(receivers.back(), [i, &onWorkers](KWData& out) {
            if (!kw::isMainThread()) ++onWorkers;
            // The first operation sleeps 40 ms and the last 5 ms, so they tend to finish in the
            // reverse of their starting order.
            std::this_thread::sleep_for(std::chrono::milliseconds(5 * (kOps - i)));
            out = "result " + std::to_string(i);
            // Codes run 1, 2, 3 and again from 1, so neighbouring operations differ in code as
            // well as in data. A result handed to the wrong receiver would show.
            return i % 3 + 1;
        }));
    }
    ASSERT_TRUE(runUntil([&]() {
        return std::all_of(receivers.begin(), receivers.end(), [](const auto& r) { return !r->got.empty(); });
    }));
    spinFor(0.3);  // a second delivery would come with the next checks
    EXPECT_EQ(onWorkers, kOps);
    for (int i = 0; i < kOps; ++i) {
        ASSERT_EQ(receivers[i]->got.size(), 1u) << i;
        const auto& d = receivers[i]->got[0];
        EXPECT_EQ(d.key, keys[i]);
        EXPECT_EQ(d.data, "result " + std::to_string(i));
        EXPECT_EQ(d.code, i % 3 + 1);
        EXPECT_TRUE(d.onMain);
    }
    EXPECT_TRUE(manager().rows().empty());
}

TEST_F(ThreadArgumentTest, ResultsFinishedBetweenTwoChecksArriveInOneCheckInPoolOrder) {
    std::atomic<bool> goFirst{false}, goSecond{false};
    std::atomic<int> done{0};
    auto first = std::make_shared<Receiver>();
    auto second = std::make_shared<Receiver>();
    std::vector<std::string> order;
    bool markerRan = false;
    // Starts as true, so the last check can pass only if the second delivery really wrote its
    // value here.
    bool markerRanBeforeSecond = true;
    first->onDelivery = [&]() {
        order.push_back("first");
        // Runs at the next turn of the loop: after the second delivery only if both came
        // in the same check.
        kw::runOnMain([&]() { markerRan = true; });
    };
    second->onDelivery = [&]() {
        order.push_back("second");
        markerRanBeforeSecond = markerRan;
    };
    // Each body waits for its own flag, so both operations are running before either may finish.
    start(first, [&](KWData&) {
        while (!goFirst) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ++done;
        return 1;
    });
    start(second, [&](KWData&) {
        while (!goSecond) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ++done;
        return 1;
    });
    // The later record finishes first; the loop does not run meanwhile, so no check can
    // come between the two.
    goSecond = true;
    goFirst = true;
    while (done < 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // done is raised before the body returns. The pause gives both workers time to leave their
    // results in the records before the loop runs again.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(runUntil([&]() { return order.size() == 2; }));
    // The deliveries follow the order of the records, although the second operation was let go
    // first.
    EXPECT_EQ(order, (std::vector<std::string>{"first", "second"}));
    // Had the second result waited for a later check, the marker posted by the first delivery
    // would have run in between.
    EXPECT_FALSE(markerRanBeforeSecond);
}

TEST_F(ThreadArgumentTest, WithoutThreadsTheResultArrivesBeforeTheStartReturns) {
    kw::UserDefaults::standard().setObject("UsesThreads", "NO");
    // The setting takes effect through this call. The assertion after it makes sure of that before
    // anything is started.
    KWThreadArgument::reloadUsesThreads();
    ASSERT_FALSE(KWThreadArgument::usesThreads());
    auto receiver = std::make_shared<Receiver>();
    bool ranOnMain = false;
    // The body runs inside this call, on the calling thread, so the local variables it refers to
    // are still there.
    start(receiver, [&](KWData& out) {
        ranOnMain = kw::isMainThread();
        out = "inline";
        return 1;
    });
    ASSERT_EQ(receiver->got.size(), 1u);  // before any event was processed
    EXPECT_TRUE(ranOnMain);
    EXPECT_EQ(receiver->got[0].data, "inline");
    EXPECT_FALSE(KWThreadArgument::anyRunning());
    // Lets the loop run for a while, so that a second delivery of the same result would be
    // noticed.
    spinFor(0.2);
    EXPECT_EQ(receiver->got.size(), 1u);
}

TEST_F(ThreadArgumentTest, SwitchingThreadsOffMeanwhileKeepsTheDeliveryOnTheMainThread) {
    std::atomic<bool> go{false};
    auto receiver = std::make_shared<Receiver>();
    start(receiver, [&](KWData&) {
        while (!go) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return 1;
    });
    // The body is still waiting for go, so the setting changes while a worker is busy. That result
    // must still be handed over to the main thread, and once only.
    kw::UserDefaults::standard().setObject("UsesThreads", "NO");
    KWThreadArgument::reloadUsesThreads();
    go = true;
    ASSERT_TRUE(runUntil([&]() { return !receiver->got.empty(); }));
    spinFor(0.3);
    ASSERT_EQ(receiver->got.size(), 1u);
    EXPECT_TRUE(receiver->got[0].onMain);
    EXPECT_FALSE(KWThreadArgument::anyRunning());
}

TEST_F(ThreadArgumentTest, RecordsAreReusedOnceDelivered) {
    auto runBatch = [&]() {
        std::vector<std::shared_ptr<Receiver>> receivers;
        // Three operations sleeping 30 ms each overlap, so each needs a record of its own.
        for (int i = 0; i < 3; ++i) {
            receivers.push_back(std::make_shared<Receiver>());
            start(receivers.back(), [](KWData&) {
                std::this_thread::sleep_for(std::chrono::milliseconds(30));
                return 1;
            });
        }
        // Waits in here, so the receivers live until every result has been delivered.
        return runUntil([&]() {
            return std::all_of(receivers.begin(), receivers.end(), [](const auto& r) { return r->got.size() == 1; });
        });
    };
    ASSERT_TRUE(runBatch());
    size_t pool = KWThreadArgument::poolSize();
    // At least three: the pool may already have been larger before this test.
    EXPECT_GE(pool, 3u);
    ASSERT_TRUE(runBatch());
    ASSERT_TRUE(runBatch());
    // Two more batches of the same size found enough free records, so the pool did not grow.
    EXPECT_EQ(KWThreadArgument::poolSize(), pool);
}

TEST_F(ThreadArgumentTest, AFailureEscapingTheWorkFailsTheOperation) {
    auto receiver = std::make_shared<Receiver>();
    // The return type is written out because a body that only throws would be taken as returning
    // nothing and would not fit the function type. An exception leaving a thread would end the
    // whole program, so it has to be turned into failure code 2 on the worker.
    start(receiver, [](KWData&) -> int { throw std::runtime_error("broken host"); });
    ASSERT_TRUE(runUntil([&]() { return !receiver->got.empty(); }));
    EXPECT_EQ(receiver->got[0].code, 2);

    // Without anything to run, nothing starts and no record is taken.
    size_t pool = KWThreadArgument::poolSize();
    // The key was not given out by addOp. With no work to run it is not needed either.
    KWThreadArgument::newThreadForOp(11, nullptr, "1_1");
    EXPECT_EQ(KWThreadArgument::poolSize(), pool);
    EXPECT_FALSE(KWThreadArgument::anyRunning());
}

}  // namespace
}  // namespace kwtest
