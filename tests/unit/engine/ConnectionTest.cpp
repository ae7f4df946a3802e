// An operation object on its own: progress as the process panel reads it, the error text
// that remote commands feed it, and getting a connection handle.
#include "EngineTest.h"

#include <chrono>
#include <future>
#include <thread>

namespace kwtest {
namespace {

// Each test starts with a fresh remote document whose host has a home directory and whose tree is
// set up. Work comes from boundOperation(): a test reports on the operation, as a worker would,
// and reads the outcome from the row that shares its key.
class ConnectionTest : public EngineTest {
protected:
    std::shared_ptr<TestRemoteDocument> doc = std::make_shared<TestRemoteDocument>();
    void SetUp() override {
        EngineTest::SetUp();
        doc->host.mkdir("/home/me");
        doc->setUpTree();
    }
    // A new row and the operation bound to it.
    std::pair<std::shared_ptr<KWProcessCell>, std::shared_ptr<TestOperation>> boundOperation() {
        // The counter names the targets "t1", "t2" and so on, so a loop that asks for several
        // operations gets a new directory for each.
        auto target = doc->newDirectoryRep(KWTypeDirectory, "t" + std::to_string(++made_));
        auto key = manager().addOp(40, nullptr, target, KWOpInfo{}, true, true);
        auto cell = manager().processCellWithKey(*key);
        // The row and the operation are both looked up by the same key, which is what makes
        // reports on one show up in the other.
        auto op = KWConnection::newConnectionForKey<TestOperation>(*key, doc.get());
        // The fixture keeps the targets until the test ends, so the rep behind a row outlives the
        // local operation.
        targets_.push_back(target);
        return {cell, op};
    }

private:
    int made_ = 0;
    std::vector<KWFileRepPtr> targets_;
};

TEST_F(ConnectionTest, ProgressTextsAndPercentages) {
    struct Case {
        int index;
        double total;
        int percent;
        std::string text;
        std::string message;
        int shownPercent;
    } cases[] = {
        {-1, 10, 10, "f", "", -1},
        {0, 10, 10, "f", "", 10},
        {1, 10, 10, "f", "Copying started...", 0},
        {2, 1234.9, 40, "f", "Copying f (1.2 KiB, 1,234 bytes)", 0},
        {6, 1234, 40, "f", "Copying f (1.2 KiB, 1,234 bytes)", 40},
        {8, 1234, 40, "f", "Copying f (1.2 KiB, 1,234 bytes)", 40},
        {8, 0.05, 40, "f", "Copying f", 40},  // too small to count
        {8, 5e9, 40, "big", "Copying big (4.7 GiB, 5,000,000,000 bytes)", 40},
        {10, 1234, 40, "f", "Copying f (1.2 KiB, 1,234 bytes)", -2},
        {3, 10, 10, "f", "Copying complete, expanding...", 100},
        {5, 10, 10, "f", "Cleaning up...", 10},
        {9, 10, 10, "my file", "Copying my file", 10},
        {11, 10, 10, "Allocating", "Allocating", 10},
        {12, 10, 10, "f", "f ...Done", 10},
        {8, 10, 150, "f", "Copying f (10 bytes)", 100},
        {13, 10, 10, "f", "", 10},
    };
    // The index picks the wording and decides how far the reported percentage counts: 1 and 2 show
    // 0 and 3 shows 100 whatever was reported, 10 shows -2, and 8 caps 150 at 100. Byte counts are
    // cut to whole numbers, so 1234.9 reads as 1,234, and 1234 / 1024 = 1.205 gives 1.2 KiB.
    for (const Case& c : cases) {
        auto [cell, op] = boundOperation();
        op->reportProgress(c.index, c.total, c.percent, &c.text);
        EXPECT_EQ(cell->progressMessage().value_or(""), c.message) << c.index << " " << c.total;
        // No case has a total of -7, so a call that left the out parameter alone would fail below.
        // The total comes back as it was reported: 1234.9 is cut in the text but not here.
        double total = -7;
        EXPECT_EQ(cell->percentOfProgress(&total), c.shownPercent) << c.index;
        EXPECT_DOUBLE_EQ(total, c.total) << c.index;
    }
}

TEST_F(ConnectionTest, ATransferTellsItsSpeedAndTimeLeftUntilTheNextFile) {
    auto [cell, op] = boundOperation();
    const std::string name = "big", other = "next";
    // At 40 percent, 60 of the 100 MiB are left, which take 30 s at 2 MiB/s. At 45 percent it is
    // 55 MiB, so 27.5 s, shown as 28; the rate need not be reported again because the name has not
    // changed.
    op->reportProgress(8, 100 * 1024 * 1024, 40, &name);
    op->reportRate(2 * 1024 * 1024);
    EXPECT_EQ(cell->progressMessage(), "Copying big (100.0 MiB, 104,857,600 bytes), 2.0 MiB/s, 30 s left");
    EXPECT_EQ(cell->rateOfProgress(), 2 * 1024 * 1024);
    op->reportProgress(8, 100 * 1024 * 1024, 45, &name);
    EXPECT_EQ(cell->progressMessage(), "Copying big (100.0 MiB, 104,857,600 bytes), 2.0 MiB/s, 28 s left") << "the same file";
    op->reportRate(300 * 1024);
    // The .0 makes the product a double, since 4,194,304,000 does not fit a 32-bit int. With
    // nothing copied yet, 4,096,000 KiB at 300 KiB/s take 13,653 s, which is 3:47:33.
    op->reportProgress(8, 4000 * 1024 * 1024.0, 0, &name);
    EXPECT_EQ(cell->progressMessage(), "Copying big (3.9 GiB, 4,194,304,000 bytes), 300.0 KiB/s, 3:47:33 left");
    op->reportProgress(8, 1000, 0, &other);
    EXPECT_EQ(cell->progressMessage(), "Copying next (1000 bytes)") << "a new file has no speed yet";
    // The new file had lost its speed, so one is reported first; the -1 below then shows that the
    // change to message 11 dropped it.
    op->reportRate(1000);
    op->reportProgress(11, "Complete...");
    EXPECT_EQ(cell->rateOfProgress(), -1);
}

TEST_F(ConnectionTest, TheLastWordsOfAWorkerDetachItsProgress) {
    for (auto [index, text] : {std::pair{4, "Done..."}, std::pair{7, "Aborted, please wait..."}}) {
        // Each index needs a row of its own, because the row of the first pass no longer follows
        // its operation.
        auto [cell, op] = boundOperation();
        op->reportProgress(index, 10, 10, nullptr);
        EXPECT_EQ(cell->progressMessage(), text);
        // An index of 8 would normally give a "Copying" text. After 4 or 7 the row ignores it and
        // reads as if nothing had been reported.
        op->reportProgress(8, 10, 10, nullptr);
        EXPECT_EQ(cell->progressMessage(), std::nullopt) << index;
        EXPECT_EQ(cell->percentOfProgress(nullptr), -1) << index;
    }
    auto [cell, op] = boundOperation();
    EXPECT_EQ(cell->percentOfProgress(nullptr), -1);  // nothing reported yet
}

TEST_F(ConnectionTest, UnknownValuesLeaveTheLastOnes) {
    auto [cell, op] = boundOperation();
    std::string name = "a";
    op->reportProgress(8, 100, 50, &name);
    // A negative total, a negative percentage and a null text each mean "not known", and the
    // earlier value stays. The index has no such value and is taken as given.
    op->reportProgress(8, -1.0, -1, nullptr);
    KWProgress p = op->progress();
    EXPECT_DOUBLE_EQ(p.total, 100);
    EXPECT_EQ(p.percent, 50);
    EXPECT_EQ(p.text, "a");
    op->reportProgress(11, "Checking b");  // the short form resets both
    // p is a copy, so it has to be fetched again to see the second report.
    p = op->progress();
    EXPECT_EQ(p.messageIndex, 11);
    EXPECT_DOUBLE_EQ(p.total, 0);
    EXPECT_EQ(p.percent, 0);
    EXPECT_EQ(cell->progressMessage(), "Checking b");
}

TEST_F(ConnectionTest, ProgressIsReadWhileAWorkerWritesIt) {
    auto [cell, op] = boundOperation();
    std::string name = "file-with-a-long-name-so-that-copies-are-not-trivial";
    // One report goes in before the thread starts, so the reader cannot meet a row without a
    // message and count it as wrong.
    op->reportProgress(8, 0, 0, &name);
    std::atomic<bool> stop{false};
    // The init capture gives the thread its own pointer; C++17 does not let a lambda capture a
    // structured binding by name.
    std::thread writer([&, op = op]() {
        for (int i = 0; !stop; ++i) op->reportProgress(8, i, i % 100, &name);
    });
    // Failures are counted and checked after the join. An ASSERT inside the loop would return
    // while the thread is still joinable, and destroying such a thread ends the program.
    int wrong = 0;
    for (int i = 0; i < 2000; ++i) {
        auto m = cell->progressMessage();
        // Only the start of the text is compared, because the size after the name changes with
        // each report. A mix of two writes would break the name.
        if (!m || m->rfind("Copying " + name, 0) != 0) ++wrong;
    }
    stop = true;
    writer.join();
    EXPECT_EQ(wrong, 0);
}

TEST_F(ConnectionTest, WhatARemoteCommandPrintedCountsAsAnError) {
    struct Case {
        std::string text;
        int result;
        std::string errors;
    } cases[] = {
        {"", 1, ""},
        {"x", 1, ""},
        {"1\n", 1, ""},
        {"0\nrm: cannot remove\n", 1, ""},  // the templates' success marks
        {std::string("\0oops\n", 6), 2, ""},
        {"no newline at all", 1, ""},
        {"a\nb\n", 2, "\na\nb"},
        {"a\nb", 2, "\na"},
        {"rm: x: Permission denied\n", 2, "\nrm: x: Permission denied"},
    };
    // The result is 2 for output that counts as an error and 1 otherwise. Only lines ended by a
    // newline are collected, each with a newline put in front: "a\nb" gives "\na", and the
    // unfinished b is dropped. The case with a leading NUL passes its length, as the string would
    // otherwise stop at that byte.
    for (const Case& c : cases) {
        // Error text adds up within an operation, so each case takes a new one.
        auto [cell, op] = boundOperation();
        EXPECT_EQ(op->appendErrorStringWithString(c.text), c.result) << c.text;
        EXPECT_EQ(op->errorString(), c.errors) << c.text;
    }
    // Bytes are read in the connection's encoding, for the person who reads the message.
    doc->setCharacterEncoding(KWEncodingLatin1);
    auto [cell, op] = boundOperation();
    // The Latin-1 byte E9 becomes C3 A9 in UTF-8, so the collected text can be shown without
    // knowing the connection's encoding.
    EXPECT_EQ(op->appendErrorStringWithData("caf\xE9: gone\nx\n"), 2);
    EXPECT_EQ(op->errorString(), "\ncaf\xC3\xA9: gone\nx");
    EXPECT_EQ(op->appendErrorStringWithData(""), 1);
    op->appendErrorStringWithString("second\nthird\n");
    EXPECT_EQ(op->errorString(), "\ncaf\xC3\xA9: gone\nx\nsecond\nthird");
}

// ---- Connection handles

class HandleAllocationTest : public ConnectionTest {
protected:
    std::shared_ptr<TestOperation> operation() { return boundOperation().second; }
    // allocateHandle on a worker of its own.
    std::future<int> allocateOnWorker(const std::shared_ptr<TestOperation>& op) {
        // allocateHandle() blocks while the connections are lent, so it cannot run on the test's
        // thread. The caller must keep the future: one from std::async waits for its worker when
        // destroyed. On 1 the handle stays with the operation and the test has to release it.
        return std::async(std::launch::async, [op]() {
            int r = op->allocateHandle();
            if (r != 1) op->releaseHandle();
            return r;
        });
    }
    static bool waiting(const std::shared_ptr<TestOperation>& op) {
        // The text contains the limit, so this works only with maxConnectionsValue at 1. The blank
        // at the end belongs to it.
        return runUntil([&]() { return op->progress().text == "Waiting for connection, (max connections:1) "; });
    }
};

TEST_F(HandleAllocationTest, AHandleIsTakenOnceAndKept) {
    auto op = operation();
    EXPECT_EQ(op->allocateHandle(), 1);
    ASSERT_TRUE(op->targetHandle());
    // A second call finds the handle already there and returns 1 without borrowing another, so the
    // count of lent handles stays at 1.
    EXPECT_EQ(op->allocateHandle(), 1);
    EXPECT_EQ(doc->handlesMade(), 1);
    EXPECT_EQ(doc->handlesLent(), 1);
    op->releaseHandle();
    EXPECT_EQ(op->targetHandle(), nullptr);
    EXPECT_EQ(doc->handlesLent(), 0);
}

TEST_F(HandleAllocationTest, WaitsWhileEveryConnectionIsLent) {
    doc->maxConnectionsValue = 1;
    auto holder = operation();
    ASSERT_EQ(holder->allocateHandle(), 1);
    auto waiter = operation();
    auto result = allocateOnWorker(waiter);
    ASSERT_TRUE(waiting(waiter));
    // Still waiting after 300 ms, so the result that follows must come from the holder's release.
    EXPECT_EQ(result.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    holder->releaseHandle();
    ASSERT_EQ(result.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(result.get(), 1);
    EXPECT_TRUE(waiter->targetHandle());
    waiter->releaseHandle();
}

TEST_F(HandleAllocationTest, AnAbortEndsTheWaitWithinTheRetryInterval) {
    // With two seconds between tries, a waiter that noticed the abort only at its next try would
    // need about that long. The limit of 1.5 s below therefore shows that the abort itself wakes
    // it.
    KWConnection::setAllocationRetryInterval(2.0);
    doc->maxConnectionsValue = 1;
    auto holder = operation();
    ASSERT_EQ(holder->allocateHandle(), 1);
    auto waiter = operation();
    auto result = allocateOnWorker(waiter);
    ASSERT_TRUE(waiting(waiter));
    auto aborted = std::chrono::steady_clock::now();
    waiter->deallocateHandle();
    ASSERT_EQ(result.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    // 4 stands for an aborted wait, and message 7 is the one that ends an operation's progress.
    EXPECT_EQ(result.get(), 4);
    EXPECT_LT(secondsSince(aborted), 1.5);
    EXPECT_EQ(waiter->progress().messageIndex, 7);
    holder->releaseHandle();
}

TEST_F(HandleAllocationTest, OnlyThisAttemptsFailureGivesSix) {
    doc->maxConnectionsValue = 1;
    auto holder = operation();
    ASSERT_EQ(holder->allocateHandle(), 1);

    // Error text left by earlier files does not count as a failure to connect.
    auto waiter = operation();
    // With text already collected, a check for any error text at all would give 6 here instead of
    // 4.
    waiter->mutableErrorString() = "\nrm: a: Permission denied";
    auto result = allocateOnWorker(waiter);
    ASSERT_TRUE(waiting(waiter));
    waiter->deallocateHandle();
    EXPECT_EQ(result.get(), 4);

    doc->setConnectError("Connection refused");
    // The only connection must be free, or the next operation would wait for it rather than try to
    // connect and be refused.
    holder->releaseHandle();
    auto refused = operation();
    refused->mutableErrorString() = "\nearlier";
    EXPECT_EQ(refused->allocateHandle(), 6);
    EXPECT_EQ(refused->errorString(), "\nearlierConnection refused");
}

// A second handle on the same host (a copy within one server) waits for a lent one like the
// first; with one connection allowed, it fails at once instead of waiting for itself.
TEST_F(HandleAllocationTest, ASecondHandleWaitsOrSaysWhyItCannotBeHad) {
    doc->maxConnectionsValue = 2;
    auto other = operation();
    // The two operations take both connections, so the request for a second handle has to wait
    // until this one is returned.
    ASSERT_EQ(other->allocateHandle(), 1);
    auto op = operation();
    ASSERT_EQ(op->allocateHandle(), 1);
    auto source = std::async(std::launch::async, [&]() { return op->awaitHandle(doc.get(), true); });
    ASSERT_TRUE(runUntil([&]() { return op->progress().text == "Waiting for connection, (max connections:2) "; }));
    other->releaseHandle();
    ASSERT_EQ(source.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(source.get(), 1);
    EXPECT_TRUE(op->srcHandle());
    // One release gives back both the target and the source handle, which brings the lent count to
    // 0.
    op->releaseHandle();
    EXPECT_EQ(doc->handlesLent(), 0);

    doc->maxConnectionsValue = 1;
    auto alone = operation();
    ASSERT_EQ(alone->allocateHandle(), 1);
    // This runs on the test's own thread, so a call that waited would hang the test.
    EXPECT_EQ(alone->awaitHandle(doc.get(), true), 6);
    EXPECT_NE(alone->errorString().find("allows only one"), std::string::npos) << alone->errorString();
    alone->releaseHandle();
}

}  // namespace
}  // namespace kwtest
