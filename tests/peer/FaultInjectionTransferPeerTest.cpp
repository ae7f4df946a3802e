// Transfers under faults on the way to the real peers (FaultInjection.h): downloads, uploads
// and copies between hosts whose connection is killed at the server's end, reset or stalled
// half-way through the data, and downloads onto a local disk that runs full, each with a
// file of the same name to replace and without. Every failure is told in the words of whoever
// saw it, the original stays, nothing is left under the final name or beside it, and the
// same documents carry the next transfer whole. Needs root and the peers; skips otherwise.
#include "FaultInjection.h"

#include "SmallDisk.h"
#include "engine/KWProcessPanelManager.h"
#include "shell/TransferNames.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace faults {

namespace {

namespace fs = std::filesystem;

// More than the hosts' socket buffers hold: a server killed half-way has not sent it all.
constexpr size_t kFileBytes = 8 << 20;
// Half-way through the data, whatever the planning before it said.
constexpr uint64_t kStrikeAfter = 1 << 20;
constexpr const char* kOriginal = "original";
// Seconds within which a stop ends a transfer that a stalled host holds up: far less than
// the time a silent host is given.
constexpr double kStopSeconds = 30;
// What a slowed connection holds back each read: the rest of a file takes seconds.
constexpr int kSlowReadMs = 100;

struct Cell {
    const char* name;
    Fault fault;
    Way way;
    Outcome outcome;
    std::vector<const char*> says;
};

const Cell kKilled = {"the server's end killed", Fault::KillServer, Way::ToClient, Outcome::Fails,
                      {"connection closed", "Connection reset", "closed by remote host", "Broken pipe"}};
const Cell kReset = {"the connection reset", Fault::Reset, Way::ToClient, Outcome::Fails,
                     {"Connection reset by peer", "connection closed", "Broken pipe"}};
const Cell kStalled = {"the data stalled", Fault::Stall, Way::ToClient, Outcome::Hangs, {}};

// The same fault on the bytes going to the server.
Cell towardsServer(Cell c) {
    c.way = Way::ToServer;
    return c;
}

// The failures told, without the questions whether to replace.
std::vector<std::string> failuresIn(const std::vector<std::string>& texts) {
    std::vector<std::string> out;
    for (const std::string& t : texts)
        if (t.find("already exist") == std::string::npos) out.push_back(t);
    return out;
}

std::string label(const Cell& c, const std::string& transport, bool replace) {
    return transport + ", " + c.name + (replace ? ", replacing" : ", a new name");
}

}  // namespace

class TransferFaults : public FaultInjection {
protected:
    // Runs the drop with `via` armed and checks how it ended: the failure told, or the stop
    // taking effect.
    void faultedDrop(const Cell& c, kwtest::FaultProxy& via, bool sshVia, const KWFileRepPtr& source, const KWFileRepPtr& target) {
        const size_t asked = warningsSoFar();
        via.arm(c.fault, c.way, kStrikeAfter);
        startDrop(source, target);
        if (c.outcome == Outcome::Hangs) {
            ASSERT_TRUE(kwtest::runUntil([&]() { return via.struck(); }, 60));
            kwtest::spinFor(2);
            EXPECT_FALSE(KWProcessPanelManager::shared().rows().empty()) << "a stalled host is no answer";
            stopAll();
            ASSERT_TRUE(waitForOperations(kStopSeconds)) << "the stop did not take effect";
        }
        ASSERT_TRUE(waitForOperations(120));
        EXPECT_TRUE(via.struck()) << "the fault came after the data: make the file larger";
        const auto failures = failuresIn(warningsSince(asked));
        if (c.outcome == Outcome::Fails) {
            EXPECT_EQ(failures.size(), 1u) << testing::PrintToString(failures);
            EXPECT_TRUE(saysAnyOf(failures, c.says)) << testing::PrintToString(failures);
            EXPECT_TRUE(!sshVia || failures.empty() || holdsTheSshClientsWords(failures[0])) << testing::PrintToString(failures);
        } else {
            EXPECT_EQ(failures, std::vector<std::string>{});
        }
    }
    // The drop again, unhurt: no failure.
    void cleanDrop(const KWFileRepPtr& source, const KWFileRepPtr& target) {
        const size_t asked = warningsSoFar();
        startDrop(source, target);
        ASSERT_TRUE(waitForOperations(120));
        EXPECT_EQ(failuresIn(warningsSince(asked)), std::vector<std::string>{});
    }
};

TEST_F(TransferFaults, DownloadingAFile) {
    const peers::User& u = user("bash");
    const std::string dir = remoteDir(u);
    remoteFile(u, dir + "/f", kFileBytes);
    const std::string expected = kwtest::readFile(dir + "/f");  // compared, never printed
    int run = 0;
    for (bool ssh : {false, true}) {
        for (bool replace : {false, true}) {
            for (const Cell& c : {kKilled, kReset, kStalled}) {
                SCOPED_TRACE(label(c, ssh ? "ssh" : "rexec", replace));
                kwtest::FaultProxy& via = proxy(ssh);
                auto doc = open(u, ssh, via);
                ASSERT_TRUE(doc);
                const std::string target = area_.file("down-" + std::to_string(++run));
                fs::create_directories(target);
                if (replace) kwtest::writeFile(target + "/f", kOriginal);
                const auto before = namesIn(target);
                KWFileRepPtr source = listed(*doc, dir)->fileWithName("f");
                ASSERT_TRUE(source);

                faultedDrop(c, via, ssh, source, localDir(target));
                EXPECT_EQ(namesIn(target), before) << "nothing of the partial file is left";
                if (replace) {
                    EXPECT_EQ(kwtest::readFile(target + "/f"), kOriginal);
                }

                cleanDrop(source, localDir(target));
                EXPECT_TRUE(kwtest::readFile(target + "/f") == expected) << "the file arrived whole";
                EXPECT_EQ(namesIn(target), std::vector<std::string>{"f"});
                expectPoolInStep(*doc);
            }
        }
    }
}

TEST_F(TransferFaults, DownloadingOntoALocalDiskThatRunsFull) {
    std::string why;
    auto disk = kwtest::SmallDisk::mount(kFileBytes / 2, &why);
    ASSERT_TRUE(disk) << why;
    const peers::User& u = user("dash");
    const std::string dir = remoteDir(u);
    remoteFile(u, dir + "/f", kFileBytes);
    remoteFile(u, dir + "/small", 1000);
    int run = 0;
    struct Connection {
        bool ssh, compressed;
    } connections[] = {{false, false}, {true, false}, {false, true}};
    for (const Connection& w : connections) {
        const bool ssh = w.ssh;
        for (bool replace : {false, true}) {
            SCOPED_TRACE(std::string(ssh ? "ssh" : "rexec") + (w.compressed ? ", compressed" : "") +
                         (replace ? ", replacing" : ", a new name"));
            kwtest::FaultProxy& via = proxy(ssh);
            auto doc = open(u, ssh, via, false, w.compressed);
            ASSERT_TRUE(doc);
            ASSERT_EQ(kw::transfersCompress(*doc), w.compressed);
            const std::string target = disk->path() + "/down-" + std::to_string(++run);
            fs::create_directories(target);
            if (replace) kwtest::writeFile(target + "/f", kOriginal);
            const auto before = namesIn(target);
            KWFileRepPtr remote = listed(*doc, dir);

            const size_t asked = warningsSoFar();
            startDrop(remote->fileWithName("f"), localDir(target));
            ASSERT_TRUE(waitForOperations(120));
            const auto failures = failuresIn(warningsSince(asked));
            EXPECT_EQ(failures.size(), 1u) << testing::PrintToString(failures);
            EXPECT_TRUE(saysAnyOf(failures, {"No space left on device"})) << testing::PrintToString(failures);
            EXPECT_EQ(namesIn(target), before) << "nothing of the partial file is left";
            if (replace) {
                EXPECT_EQ(kwtest::readFile(target + "/f"), kOriginal);
            }

            // The room the partial file took is back: a file that fits arrives.
            cleanDrop(remote->fileWithName("small"), localDir(target));
            EXPECT_TRUE(kwtest::readFile(target + "/small") == kwtest::readFile(dir + "/small")) << "the file arrived whole";
            expectPoolInStep(*doc);
        }
    }
}

TEST_F(TransferFaults, UploadingAFile) {
    const peers::User& u = user("dash");
    const std::string from = area_.file("up");
    fs::create_directories(from);
    peers::shell("head -c " + std::to_string(kFileBytes) + " /dev/urandom > '" + from + "/f'");
    const std::string expected = kwtest::readFile(from + "/f");
    for (bool ssh : {false, true}) {
        for (bool replace : {false, true}) {
            for (const Cell& c : {towardsServer(kKilled), towardsServer(kReset), towardsServer(kStalled)}) {
                SCOPED_TRACE(label(c, ssh ? "ssh" : "rexec", replace));
                kwtest::FaultProxy& via = proxy(ssh);
                auto doc = open(u, ssh, via);
                ASSERT_TRUE(doc);
                const std::string dir = remoteDir(u);
                if (replace) peers::shell("printf " + std::string(kOriginal) + " > '" + dir + "/f' && chown " + u.name + " '" + dir + "/f'");
                const auto before = namesIn(dir);

                faultedDrop(c, via, ssh, localDir(from)->fileWithName("f"), listed(*doc, dir));
                EXPECT_EQ(namesIn(dir), before) << "the temporary file went with the failure";
                if (replace) {
                    EXPECT_EQ(kwtest::readFile(dir + "/f"), kOriginal);
                }

                cleanDrop(localDir(from)->fileWithName("f"), listed(*doc, dir));
                EXPECT_TRUE(kwtest::readFile(dir + "/f") == expected) << "the file arrived whole";
                EXPECT_EQ(namesIn(dir), std::vector<std::string>{"f"});
                expectPoolInStep(*doc);
            }
        }
    }
}

TEST_F(TransferFaults, CopyingBetweenHosts) {
    const peers::User& from = user("bash");
    const peers::User& to = user("mksh");
    const std::string src = remoteDir(from);
    remoteFile(from, src + "/f", kFileBytes);
    const std::string expected = kwtest::readFile(src + "/f");
    struct Side {
        const char* name;
        bool atSource;
        Cell cell;
    } sides[] = {
        {"source", true, kKilled},
        {"source", true, kReset},
        {"source", true, kStalled},
        {"target", false, towardsServer(kKilled)},
        {"target", false, towardsServer(kReset)},
        {"target", false, towardsServer(kStalled)},
    };
    for (bool sshSource : {false, true}) {
        for (bool replace : {false, true}) {
            for (const Side& side : sides) {
                SCOPED_TRACE(label(side.cell, std::string(sshSource ? "ssh to rexec" : "rexec to ssh") + ", at the " + side.name,
                                   replace));
                kwtest::FaultProxy& sourceVia = proxy(sshSource);
                auto source = open(from, sshSource, sourceVia);
                kwtest::FaultProxy& targetVia = proxy(!sshSource);
                auto target = open(to, !sshSource, targetVia);
                ASSERT_TRUE(source && target);
                const std::string dst = remoteDir(to);
                if (replace) peers::shell("printf " + std::string(kOriginal) + " > '" + dst + "/f' && chown " + to.name + " '" + dst + "/f'");
                const auto before = namesIn(dst);
                KWFileRepPtr file = listed(*source, src)->fileWithName("f");
                ASSERT_TRUE(file);

                faultedDrop(side.cell, side.atSource ? sourceVia : targetVia, side.atSource == sshSource, file, listed(*target, dst));
                EXPECT_EQ(namesIn(dst), before) << "the temporary file went with the failure";
                if (replace) {
                    EXPECT_EQ(kwtest::readFile(dst + "/f"), kOriginal);
                }

                cleanDrop(file, listed(*target, dst));
                EXPECT_TRUE(kwtest::readFile(dst + "/f") == expected) << "the file arrived whole";
                EXPECT_EQ(namesIn(dst), std::vector<std::string>{"f"});
                expectPoolInStep(*source);
                expectPoolInStep(*target);
            }
        }
    }
}

// A download cut short takes away what it made on the local disk, and only that: what another
// program put under the name meanwhile stays, and an original that cannot come back over it
// stays under its backup name.
TEST_F(TransferFaults, AFailedDownloadTakesAwayOnlyWhatItMade) {
    const peers::User& u = user("bash");
    const std::string dir = remoteDir(u);
    remoteFile(u, dir + "/f", kFileBytes);
    peers::shell("mkdir '" + dir + "/d' && echo small > '" + dir + "/d/a' && chown -R " + u.name + " '" + dir + "/d'");
    remoteFile(u, dir + "/d/b", kFileBytes);
    constexpr const char* kTheirs = "another program's";
    struct Case {
        const char* name;
        const char* item;
        bool replace;
        const char* putMeanwhile;  // relative to the target directory; none when null
        std::vector<std::string> left;
        const char* original;  // where the original is left, when there is one
    } cases[] = {
        {"a file", "f", false, "f", {"f"}, nullptr},
        {"a file replaced", "f", true, "f", {"f", "f.kwbackup"}, "f.kwbackup"},
        {"a tree", "d", false, nullptr, {}, nullptr},
        {"a tree with another's file in it", "d", false, "d/theirs", {"d"}, nullptr},
    };
    int run = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kwtest::FaultProxy& via = proxy(false);
        auto doc = open(u, false, via);
        ASSERT_TRUE(doc);
        const std::string target = area_.file("made-" + std::to_string(++run));
        fs::create_directories(target);
        if (c.replace) kwtest::writeFile(target + "/" + c.item, kOriginal);
        KWFileRepPtr source = listed(*doc, dir)->fileWithName(c.item);
        ASSERT_TRUE(source);

        // Slowed half-way, the other program's turn, then the connection reset.
        const size_t asked = warningsSoFar();
        via.arm(Fault::Delay, Way::ToClient, kStrikeAfter, kSlowReadMs);
        startDrop(source, localDir(target));
        ASSERT_TRUE(kwtest::runUntil([&]() { return via.struck(); }, 60));
        if (c.putMeanwhile) kwtest::writeFile(target + "/" + c.putMeanwhile, kTheirs);
        via.arm(Fault::Reset, Way::ToClient, 1);
        ASSERT_TRUE(waitForOperations(120));
        EXPECT_TRUE(via.struck()) << "the download ended before the reset: make the file larger";
        EXPECT_EQ(failuresIn(warningsSince(asked)).size(), 1u);

        EXPECT_EQ(namesIn(target), c.left);
        if (c.putMeanwhile) {
            EXPECT_EQ(kwtest::readFile(target + "/" + c.putMeanwhile), kTheirs);
        }
        if (std::string(c.item) == "d" && c.putMeanwhile) {
            EXPECT_EQ(namesIn(target + "/d"), std::vector<std::string>{"theirs"}) << "what the download made in it went";
        }
        if (c.original) {
            EXPECT_EQ(kwtest::readFile(target + "/" + c.original), kOriginal);
            EXPECT_TRUE(saysAnyOf(failuresIn(warningsSince(asked)), {c.original})) << "the failure tells where the original is";
        }
        expectPoolInStep(*doc);
    }
}

// A directory replaced by an upload is moved aside first: when the session dies half-way,
// the original comes back under its name, and nothing of the new one or of the backup is left.
TEST_F(TransferFaults, ReplacingADirectory) {
    const peers::User& u = user("ksh93");
    const std::string from = area_.file("tree");
    fs::create_directories(from + "/d");
    peers::shell("head -c " + std::to_string(kFileBytes) + " /dev/urandom > '" + from + "/d/f'");
    for (bool ssh : {false, true}) {
        for (const Cell& c : {towardsServer(kKilled), towardsServer(kReset), towardsServer(kStalled)}) {
            SCOPED_TRACE(label(c, ssh ? "ssh" : "rexec", true));
            kwtest::FaultProxy& via = proxy(ssh);
            auto doc = open(u, ssh, via);
            ASSERT_TRUE(doc);
            const std::string dir = remoteDir(u);
            peers::shell("mkdir '" + dir + "/d' && printf " + std::string(kOriginal) + " > '" + dir + "/d/old' && chown -R " + u.name +
                         " '" + dir + "'");

            faultedDrop(c, via, ssh, localDir(from)->fileWithName("d"), listed(*doc, dir));
            EXPECT_EQ(namesIn(dir), std::vector<std::string>{"d"}) << "no backup and no temporary file are left";
            EXPECT_EQ(namesIn(dir + "/d"), std::vector<std::string>{"old"}) << "the original directory is back";
            EXPECT_EQ(kwtest::readFile(dir + "/d/old"), kOriginal);

            cleanDrop(localDir(from)->fileWithName("d"), listed(*doc, dir));
            EXPECT_EQ(namesIn(dir + "/d"), std::vector<std::string>{"f"});
            EXPECT_TRUE(kwtest::readFile(dir + "/d/f") == kwtest::readFile(from + "/d/f")) << "the file arrived whole";
            expectPoolInStep(*doc);
        }
    }
}

}  // namespace faults
