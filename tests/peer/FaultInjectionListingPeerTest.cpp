// Listings under faults on the way to the real peers (FaultInjection.h): the server's end
// killed, the connection reset or cut, the session stalled, slowed down or its command lost,
// and the local disk full. The entries read before stay, the failure is told in the words of
// whoever saw it, and the same document lists again. Needs root and the peers; skips otherwise.
#include "FaultInjection.h"

#include "SmallDisk.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace faults {

namespace {

constexpr int kEntries = 3000;
// The answer for kEntries entries is some hundred kilobytes: this is well inside it.
constexpr uint64_t kStrikeAfter = 20000;
constexpr int kDelayMs = 50;
constexpr double kStopSeconds = 30;

struct Cell {
    const char* name;
    Fault fault;
    Way way;
    uint64_t afterBytes;
    Outcome outcome;
    // What the failure's text says (any of them), in the words of whoever saw it.
    std::vector<const char*> says;
    // The host's ls holds the end of its answer back a while: an answer this small is in
    // the socket buffers at once, and a server killed after sending it all has answered.
    bool busyHost = false;
};

// An ls that lists, then stays at work for a while, in a directory of its own that the test
// users can read; removed at the end.
class BusyLs {
public:
    BusyLs() {
        std::string pattern = "/tmp/kelpwire-busy-ls-XXXXXX";
        if (!::mkdtemp(pattern.data())) return;
        dir_ = pattern;
        ::chmod(dir_.c_str(), 0755);
        kwtest::writeFile(path(), "#!/bin/sh\nls \"$@\"\nsleep " + std::to_string(kBusySeconds) + "\n");
        ::chmod(path().c_str(), 0755);
    }
    ~BusyLs() {
        if (!dir_.empty()) peers::shell("rm -rf '" + dir_ + "'");
    }
    std::string path() const { return dir_ + "/ls"; }

private:
    static constexpr int kBusySeconds = 3;
    std::string dir_;
};

// A listing, read again while the fault strikes half-way through the host's answer: the
// entries read before stay, and the next listing on the same document is whole.
TEST_F(FaultInjection, ListingADirectory) {
    const Cell cells[] = {
        {"the server's end killed", Fault::KillServer, Way::ToClient, kStrikeAfter, Outcome::Fails,
         {"connection closed", "Connection reset by peer"}, true},
        {"the connection reset", Fault::Reset, Way::ToClient, kStrikeAfter, Outcome::Fails,
         {"Connection reset by peer", "connection closed"}},
        {"the connection cut", Fault::Cut, Way::ToClient, kStrikeAfter, Outcome::Fails, {"connection closed"}},
        {"the answer stalled", Fault::Stall, Way::ToClient, kStrikeAfter, Outcome::Hangs, {}},
        {"the command stalled", Fault::Stall, Way::ToServer, 0, Outcome::Hangs, {}},
        {"the command lost", Fault::Drop, Way::ToServer, 0, Outcome::Hangs, {}},
        {"every read slowed down", Fault::Delay, Way::ToClient, 0, Outcome::Works, {}},
    };
    const peers::User& u = user("bash");
    const std::string dir = remoteDir(u, kEntries);
    BusyLs busyLs;
    for (bool ssh : {false, true}) {
        for (const Cell& c : cells) {
            SCOPED_TRACE(std::string(ssh ? "ssh, " : "rexec, ") + c.name);
            kwtest::FaultProxy& via = proxy(ssh);
            auto doc = open(u, ssh, via, false, false, c.busyHost ? busyLs.path() : std::string());
            ASSERT_TRUE(doc);
            KWFileRepPtr rep = doc->directoryForPath(dir);
            ASSERT_TRUE(rep && peers::list(*doc, rep));
            ASSERT_EQ(rep->childCount(), static_cast<size_t>(kEntries));

            const size_t asked = warningsSoFar();
            via.arm(c.fault, c.way, c.afterBytes, kDelayMs);
            rep->setRepStatus(KWStatusInvalid, false);
            rep->validate();
            if (c.outcome == Outcome::Hangs) {
                ASSERT_TRUE(kwtest::runUntil([&]() { return via.struck(); }, 30));
                kwtest::spinFor(2);
                EXPECT_EQ(rep->repStatus(), KWStatusLoading) << "a stalled host is no answer";
                stopAll();
                ASSERT_TRUE(waitForOperations(kStopSeconds)) << "the stop did not take effect";
            }
            ASSERT_TRUE(waitForOperations(120));
            EXPECT_TRUE(via.struck());
            const auto warnings = warningsSince(asked);
            switch (c.outcome) {
            case Outcome::Fails: {
                EXPECT_EQ(rep->repStatus(), KWStatusInvalid);
                EXPECT_EQ(warnings.size(), 1u);
                EXPECT_TRUE(saysAnyOf(warnings, c.says)) << testing::PrintToString(warnings);
                EXPECT_TRUE(!ssh || warnings.empty() || holdsTheSshClientsWords(warnings[0])) << warnings[0];
                break;
            }
            case Outcome::Hangs:
                EXPECT_EQ(rep->repStatus(), KWStatusLoadedWithErrors);
                EXPECT_EQ(warnings, std::vector<std::string>{});
                break;
            case Outcome::Works:
                EXPECT_EQ(rep->repStatus(), KWStatusValid);
                EXPECT_EQ(warnings, std::vector<std::string>{});
                break;
            }
            EXPECT_EQ(rep->childCount(), static_cast<size_t>(kEntries)) << "the entries read before stay";

            // The same document lists again, on a session that is in step.
            ASSERT_TRUE(peers::list(*doc, rep, 60));
            EXPECT_EQ(rep->childCount(), static_cast<size_t>(kEntries));
            EXPECT_TRUE(rep->fileWithName("entry-with-a-longish-name-" + std::to_string(kEntries - 1)));
        }
    }
}

// The program's private files on a local disk that is full: a listing needs no room, but a
// new ssh session that must write its password helper there cannot start, and says why.
TEST_F(FaultInjection, ListingWithTheLocalDiskFull) {
    std::string why;
    auto disk = kwtest::SmallDisk::mount(1 << 20, &why);
    ASSERT_TRUE(disk) << why;
    const peers::User& u = user("dash");
    const std::string a = remoteDir(u, 10), b = remoteDir(u, 10);
    for (bool ssh : {false, true}) {
        SCOPED_TRACE(ssh ? "ssh with a password" : "rexec");
        auto doc = open(u, ssh, proxy(ssh, true), true);
        ASSERT_TRUE(doc);
        KWFileRepPtr first = doc->directoryForPath(a), second = doc->directoryForPath(b);
        ASSERT_TRUE(first && second);
        RuntimeDirectory moved(disk->path());
        ASSERT_TRUE(disk->fill());
        // Two at once: the second needs a session of its own.
        const size_t asked = warningsSoFar();
        first->validate();
        second->validate();
        ASSERT_TRUE(waitForOperations(60));
        const auto warnings = warningsSince(asked);
        if (ssh) {
            EXPECT_NE(first->repStatus() == KWStatusValid, second->repStatus() == KWStatusValid);
            ASSERT_EQ(warnings.size(), 1u);
            EXPECT_NE(warnings[0].find("No space left on device"), std::string::npos) << warnings[0];
        } else {
            EXPECT_EQ(first->repStatus(), KWStatusValid);
            EXPECT_EQ(second->repStatus(), KWStatusValid);
            EXPECT_EQ(warnings, std::vector<std::string>{});
        }
        // With room again, the same document lists both.
        disk->empty();
        ::rmdir((disk->path() + "/kelpwire").c_str());
        for (const KWFileRepPtr& dir : {first, second}) {
            EXPECT_TRUE(peers::list(*doc, dir));
            EXPECT_EQ(dir->childCount(), 10u);
        }
    }
}

}  // namespace
}  // namespace faults
