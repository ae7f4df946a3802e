// FTP under faults on the way to real servers (FaultInjection.h): listings, downloads,
// uploads and copies between servers whose server is killed, whose data connection is reset,
// or whose control connection stalls half-way, and downloads onto a local disk that runs
// full, each with a file of the same name to replace and without. The server is a vsftpd of
// the test's own (a fault kills it), slowed down so that a fault armed once the data flows
// strikes before the end; copies go to the shared vsftpd. Relays carry the control and the
// passive data connections. A transfer whose data connection alone failed goes on over a new
// one; every failure is told in the server's or the system's words, the original stays,
// nothing is left under the final name or beside it, and the same document carries the next
// operation whole. Needs root and the FTP peers; skips otherwise.
#include "FaultInjection.h"

#include "PrivateFtpServer.h"
#include "SmallDisk.h"
#include "engine/KWProcessPanelManager.h"
#include "ftp/KWFTPFileSystemRep.h"
#include "util/ShellQuoting.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <unistd.h>

namespace faults {

namespace {

namespace fs = std::filesystem;
using Channel = kwtest::FaultProxy::Channel;

// The relays' address: no server listens there, so a relay can take every passive port.
constexpr const char* kRelayAddress = "127.0.0.31";
constexpr const char* kServerAddress = "127.0.0.41";
constexpr int kPassiveMin = 31000, kPassiveMax = 31099;
// The private server's pace: a file takes two seconds, time for a fault to strike within it.
constexpr long kServerBytesPerSecond = 4 << 20;
constexpr size_t kFileBytes = 8 << 20;
constexpr uint64_t kStrikeAfter = 1 << 20;
constexpr int kEntries = 3000;
// The listing is some hundred kilobytes: this is well inside it.
constexpr uint64_t kListingStrikeAfter = 20000;
// What a slowed data connection holds back each read, while the control connection's fault
// is armed: long enough to arm it before the data ends.
constexpr int kSlowFileReadMs = 20;
constexpr int kSlowListingReadMs = 100;
constexpr double kStopSeconds = 30;
constexpr const char* kOriginal = "original";

std::string q(const std::string& path) { return kw::bourneString(path); }

enum class Strike {
    AtBytes,           // on the data connection, once its bytes passed
    ControlAfterData,  // on the control connection, once the data flows
};

struct Cell {
    const char* name;
    Fault fault;
    Strike strike;
    Outcome outcome;
    std::vector<const char*> says;
};

const Cell kCells[] = {
    {"the server killed", Fault::KillServer, Strike::AtBytes, Outcome::Fails,
     {"500 OOPS", "Connection reset by peer", "connection closed", "Connection closed", "Broken pipe", "426", "451"}},
    // The rest goes over a new data connection from where the failed one stopped.
    {"the data connection reset", Fault::Reset, Strike::AtBytes, Outcome::Works, {}},
    {"the control connection stalled", Fault::Stall, Strike::ControlAfterData, Outcome::Hangs, {}},
};

// The failures told, without the questions whether to replace.
std::vector<std::string> failuresIn(const std::vector<std::string>& texts) {
    std::vector<std::string> out;
    for (const std::string& t : texts)
        if (t.find("already exist") == std::string::npos) out.push_back(t);
    return out;
}

std::string label(const Cell& c, bool replace) { return std::string(c.name) + (replace ? ", replacing" : ", a new name"); }

// The bytes of the regular files in a directory.
uint64_t bytesIn(const std::string& dir) {
    uint64_t total = 0;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec))
        if (e.is_regular_file(ec)) total += e.file_size(ec);
    return total;
}

}  // namespace

class FtpFaults : public FaultInjection {
protected:
    void SetUp() override {
        FaultInjection::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        ftp_ = peers::ftpEnv(&why_);
        if (!ftp_) GTEST_SKIP() << "FTP peer tests skipped: " << why_;
        if (::geteuid() != 0) GTEST_SKIP() << "FTP fault tests skipped: a private vsftpd needs root";
        std::string why;
        server_ = kwtest::PrivateFtpServer::start({kServerAddress, kPassiveMin, kPassiveMax, kServerBytesPerSecond}, &why);
        ASSERT_TRUE(server_) << why;
    }
    void TearDown() override {
        FaultInjection::TearDown();
        server_.reset();
    }

    // A relay to the private server, or to a shared one, carrying its passive data too.
    kwtest::FaultProxy& relay() { return relay(server_->address(), server_->port()); }
    kwtest::FaultProxy& relay(const std::string& address, int port) {
        proxies_.push_back(std::make_unique<kwtest::FaultProxy>(address, port, kRelayAddress, true));
        EXPECT_EQ(proxies_.back()->error(), "");
        return *proxies_.back();
    }
    kwtest::FaultProxy& sharedVsftpd() {
        for (const peers::FtpServer& s : ftp_->servers)
            if (s.name == "vsftpd") return relay(s.host, s.port);
        ADD_FAILURE() << "no shared vsftpd";
        return relay();
    }

    // A connection of the FTP user's through the relay, opened the program's way.
    std::shared_ptr<KWRexecFileSystemRep> openFtp(const kwtest::FaultProxy& via) {
        peers::traceIfAsked();
        auto doc = std::make_shared<KWFTPFileSystemRep>();
        kw::PLDict d;
        d.set("RemoteHostName", via.listenAddress());
        d.set("KWCustomPort", std::to_string(via.port()));
        d.set("Username", ftp_->user);
        d.set("remotePassword", ftp_->password);
        EXPECT_EQ(doc->setUserDict(d), "");
        std::string errors;
        EXPECT_EQ(doc->loadHomeDirectory(errors), 1) << errors;
        docs_.push_back(doc);
        return doc;
    }

    // A fresh directory of the FTP user's, with `files` small files in it.
    std::string ftpDir(int files = 0) {
        static int counter = 0;
        const std::string dir =
            peers::homeOf(ftp_->user) + "/upload/ftpfaults-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
        peers::shell("rm -rf " + q(dir) + " && mkdir -p " + q(dir) + " && cd " + q(dir) + " && i=0 && while [ $i -lt " +
                     std::to_string(files) + " ]; do echo $i > entry-with-a-longish-name-$i; i=$((i+1)); done && chown -R " +
                     ftp_->user + " " + q(dir));
        remoteDirs_.push_back(dir);
        return dir;
    }
    void ftpFile(const std::string& path, const std::string& contents) {
        kwtest::writeFile(path, contents);
        peers::shell("chown " + ftp_->user + " " + q(path));
    }
    void ftpRandomFile(const std::string& path, size_t bytes) {
        peers::shell("head -c " + std::to_string(bytes) + " /dev/urandom > " + q(path) + " && chown " + ftp_->user + " " + q(path));
    }

    // Starts an operation with the cell's fault armed on `via` (its data going `way`) and
    // waits for its end, stopping it where it hangs; the failure told is checked.
    void faulted(const Cell& c, kwtest::FaultProxy& via, Way way, uint64_t after, int slowMs,
                 const std::function<void()>& start, const std::function<bool()>& atWork) {
        const size_t asked = warningsSoFar();
        if (c.strike == Strike::AtBytes)
            via.arm(c.fault, way, after, 0, Channel::Data);
        else
            via.arm(Fault::Delay, way, after, slowMs, Channel::Data);
        start();
        auto struck = [&]() { return via.struck(); };
        if (c.strike == Strike::ControlAfterData) {
            ASSERT_TRUE(kwtest::runUntil(struck, 60)) << "no data passed";
            // The next reply is the one that ends the transfer.
            via.arm(c.fault, Way::ToClient, 0, 0, Channel::Control);
        }
        if (c.outcome == Outcome::Hangs) {
            ASSERT_TRUE(kwtest::runUntil(struck, 60));
            kwtest::spinFor(2);
            EXPECT_TRUE(atWork()) << "a stalled server is no answer";
            stopAll();
            ASSERT_TRUE(waitForOperations(kStopSeconds)) << "the stop did not take effect";
        }
        ASSERT_TRUE(waitForOperations(120));
        EXPECT_TRUE(via.struck()) << "the fault came after the data: make it larger";
        const auto failures = failuresIn(warningsSince(asked));
        if (c.outcome == Outcome::Fails) {
            EXPECT_EQ(failures.size(), 1u) << testing::PrintToString(failures);
            EXPECT_TRUE(saysAnyOf(failures, c.says)) << testing::PrintToString(failures);
        } else {
            EXPECT_EQ(failures, std::vector<std::string>{});
        }
    }
    bool transferAtWork() const { return !KWProcessPanelManager::shared().rows().empty(); }

    // The drop again, unhurt: no failure.
    void cleanDrop(const KWFileRepPtr& source, const KWFileRepPtr& target) {
        const size_t asked = warningsSoFar();
        startDrop(source, target);
        ASSERT_TRUE(waitForOperations(120));
        EXPECT_EQ(failuresIn(warningsSince(asked)), std::vector<std::string>{});
    }

    const peers::FtpEnv* ftp_ = nullptr;
    std::unique_ptr<kwtest::PrivateFtpServer> server_;
};

// A listing that fails is tried again on a fresh connection: a fault that strikes once is
// got over without a word; a stalled one waits for the user's stop.
TEST_F(FtpFaults, ListingADirectory) {
    const Cell cells[] = {
        {"the server killed", Fault::KillServer, Strike::AtBytes, Outcome::Works, {}},
        {"the data connection reset", Fault::Reset, Strike::AtBytes, Outcome::Works, {}},
        {"the control connection stalled", Fault::Stall, Strike::ControlAfterData, Outcome::Hangs, {}},
    };
    const std::string dir = ftpDir(kEntries);
    for (const Cell& c : cells) {
        SCOPED_TRACE(c.name);
        kwtest::FaultProxy& via = relay();
        auto doc = openFtp(via);
        KWFileRepPtr rep = doc->directoryForPath(dir);
        ASSERT_TRUE(rep && peers::list(*doc, rep));
        ASSERT_EQ(rep->childCount(), static_cast<size_t>(kEntries));

        faulted(
            c, via, Way::ToClient, kListingStrikeAfter, kSlowListingReadMs,
            [&]() {
                rep->setRepStatus(KWStatusInvalid, false);
                rep->validate();
            },
            [&]() { return rep->repStatus() == KWStatusLoading; });
        EXPECT_EQ(rep->repStatus(), c.outcome == Outcome::Works ? KWStatusValid : KWStatusLoadedWithErrors);
        EXPECT_EQ(rep->childCount(), static_cast<size_t>(kEntries)) << "the entries read before stay";

        ASSERT_TRUE(peers::list(*doc, rep, 60));
        EXPECT_EQ(rep->childCount(), static_cast<size_t>(kEntries));
        expectPoolInStep(*doc);
    }
}

TEST_F(FtpFaults, DownloadingAFile) {
    const std::string dir = ftpDir();
    ftpRandomFile(dir + "/f", kFileBytes);
    const std::string expected = kwtest::readFile(dir + "/f");  // compared, never printed
    int run = 0;
    for (bool replace : {false, true}) {
        for (const Cell& c : kCells) {
            SCOPED_TRACE(label(c, replace));
            kwtest::FaultProxy& via = relay();
            auto doc = openFtp(via);
            const std::string target = area_.file("down-" + std::to_string(++run));
            fs::create_directories(target);
            if (replace) kwtest::writeFile(target + "/f", kOriginal);
            const auto before = namesIn(target);
            KWFileRepPtr source = listed(*doc, dir)->fileWithName("f");
            ASSERT_TRUE(source);

            faulted(
                c, via, Way::ToClient, kStrikeAfter, kSlowFileReadMs, [&]() { startDrop(source, localDir(target)); },
                [&]() { return transferAtWork(); });
            if (c.outcome == Outcome::Works) {
                EXPECT_TRUE(kwtest::readFile(target + "/f") == expected) << "the file arrived whole";
                EXPECT_EQ(namesIn(target), std::vector<std::string>{"f"});
            } else {
                EXPECT_EQ(namesIn(target), before) << "nothing of the partial file is left";
                if (replace) {
                    EXPECT_TRUE(kwtest::readFile(target + "/f") == kOriginal) << "the original stays";
                }
            }

            cleanDrop(source, localDir(target));
            EXPECT_TRUE(kwtest::readFile(target + "/f") == expected) << "the file arrived whole";
            EXPECT_EQ(namesIn(target), std::vector<std::string>{"f"});
            expectPoolInStep(*doc);
        }
    }
}

TEST_F(FtpFaults, DownloadingOntoALocalDiskThatRunsFull) {
    std::string why;
    auto disk = kwtest::SmallDisk::mount(kFileBytes / 2, &why);
    ASSERT_TRUE(disk) << why;
    const std::string dir = ftpDir();
    ftpRandomFile(dir + "/f", kFileBytes);
    ftpRandomFile(dir + "/small", 1000);
    int run = 0;
    for (bool replace : {false, true}) {
        SCOPED_TRACE(replace ? "replacing" : "a new name");
        auto doc = openFtp(relay());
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

TEST_F(FtpFaults, UploadingAFile) {
    const std::string from = area_.file("up");
    fs::create_directories(from);
    peers::shell("head -c " + std::to_string(kFileBytes) + " /dev/urandom > " + q(from + "/f"));
    const std::string expected = kwtest::readFile(from + "/f");
    for (bool replace : {false, true}) {
        for (const Cell& c : kCells) {
            SCOPED_TRACE(label(c, replace));
            kwtest::FaultProxy& via = relay();
            auto doc = openFtp(via);
            const std::string dir = ftpDir();
            if (replace) ftpFile(dir + "/f", kOriginal);
            const auto before = namesIn(dir);

            faulted(
                c, via, Way::ToServer, kStrikeAfter, kSlowFileReadMs,
                [&]() { startDrop(localDir(from)->fileWithName("f"), listed(*doc, dir)); }, [&]() { return transferAtWork(); });
            if (c.outcome == Outcome::Works) {
                EXPECT_TRUE(kwtest::readFile(dir + "/f") == expected) << "the file arrived whole";
                EXPECT_EQ(namesIn(dir), std::vector<std::string>{"f"});
            } else {
                EXPECT_EQ(namesIn(dir), before) << "nothing of the partial file or of the backup is left";
                if (replace) {
                    EXPECT_TRUE(kwtest::readFile(dir + "/f") == kOriginal) << "the original stays";
                }
            }

            cleanDrop(localDir(from)->fileWithName("f"), listed(*doc, dir));
            EXPECT_TRUE(kwtest::readFile(dir + "/f") == expected) << "the file arrived whole";
            EXPECT_EQ(namesIn(dir), std::vector<std::string>{"f"});
            expectPoolInStep(*doc);
        }
    }
}

// Between the private server and the shared vsftpd: the data goes between the servers, so
// the faults strike the control connections while the target's file grows. A side that is
// killed is the private server's, whichever way the copy goes.
TEST_F(FtpFaults, CopyingBetweenServers) {
    constexpr const char* kLost[] = {"500 OOPS", "Connection reset by peer", "connection closed", "Connection closed",
                                     "Broken pipe", "426", "451"};
    const std::vector<const char*> lost(std::begin(kLost), std::end(kLost));
    struct Side {
        const char* name;
        bool atSource;
        bool fromPrivate;  // the private server is the source, the shared one the target
        Fault fault;
        Outcome outcome;
        std::vector<const char*> says;
    } sides[] = {
        {"the source server killed", true, true, Fault::KillServer, Outcome::Fails, lost},
        {"the source's control connection reset", true, true, Fault::Reset, Outcome::Fails,
         {"Connection reset by peer", "connection closed", "Connection closed", "Broken pipe"}},
        {"the source's control connection stalled", true, true, Fault::Stall, Outcome::Hangs, {}},
        {"the target server killed", false, false, Fault::KillServer, Outcome::Fails, lost},
        {"the target's control connection reset", false, false, Fault::Reset, Outcome::Fails,
         {"Connection reset by peer", "connection closed", "Connection closed", "Broken pipe"}},
        {"the target's control connection stalled", false, true, Fault::Stall, Outcome::Hangs, {}},
    };
    const std::string src = ftpDir();
    ftpRandomFile(src + "/f", kFileBytes);
    const std::string expected = kwtest::readFile(src + "/f");
    for (bool replace : {false, true}) {
        for (const Side& side : sides) {
            SCOPED_TRACE(std::string(side.name) + (replace ? ", replacing" : ", a new name"));
            kwtest::FaultProxy& sourceVia = side.fromPrivate ? relay() : sharedVsftpd();
            kwtest::FaultProxy& targetVia = side.fromPrivate ? sharedVsftpd() : relay();
            auto source = openFtp(sourceVia);
            auto target = openFtp(targetVia);
            const std::string dst = ftpDir();
            if (replace) ftpFile(dst + "/f", kOriginal);
            const auto before = namesIn(dst);
            KWFileRepPtr file = listed(*source, src)->fileWithName("f");
            ASSERT_TRUE(file);

            const size_t asked = warningsSoFar();
            startDrop(file, listed(*target, dst));
            ASSERT_TRUE(kwtest::runUntil([&]() { return bytesIn(dst) > kStrikeAfter; }, 60)) << "the copy did not start";
            kwtest::FaultProxy& via = side.atSource ? sourceVia : targetVia;
            via.strikeNow(side.fault, Channel::Control);
            if (side.outcome == Outcome::Hangs) {
                kwtest::spinFor(2);
                EXPECT_TRUE(transferAtWork()) << "a stalled server is no answer";
                stopAll();
                ASSERT_TRUE(waitForOperations(kStopSeconds)) << "the stop did not take effect";
            }
            ASSERT_TRUE(waitForOperations(120));
            EXPECT_TRUE(via.struck());
            const auto failures = failuresIn(warningsSince(asked));
            if (side.outcome == Outcome::Fails) {
                EXPECT_EQ(failures.size(), 1u) << testing::PrintToString(failures);
                EXPECT_TRUE(saysAnyOf(failures, side.says)) << testing::PrintToString(failures);
            } else {
                EXPECT_EQ(failures, std::vector<std::string>{});
            }
            EXPECT_EQ(namesIn(dst), before) << "nothing of the partial copy or of the backup is left";
            if (replace) {
                EXPECT_TRUE(kwtest::readFile(dst + "/f") == kOriginal) << "the original stays";
            }

            cleanDrop(file, listed(*target, dst));
            EXPECT_TRUE(kwtest::readFile(dst + "/f") == expected) << "the file arrived whole";
            EXPECT_EQ(namesIn(dst), std::vector<std::string>{"f"});
            expectPoolInStep(*source);
            expectPoolInStep(*target);
        }
    }
}

// Between the private server and a UNIX host (rexec): the file passes through this machine,
// so the FTP side meets the faults of a download or an upload, the host's side stays whole.
TEST_F(FtpFaults, CopyingBetweenAServerAndAUnixHost) {
    const peers::User& u = user("bash");
    for (bool fromServer : {true, false}) {
        for (bool replace : {false, true}) {
            for (const Cell& c : kCells) {
                SCOPED_TRACE(label(c, replace) + (fromServer ? ", from the server" : ", to the server"));
                kwtest::FaultProxy& via = relay();
                auto ftp = openFtp(via);
                auto host = open(u, false, proxy(false));
                ASSERT_TRUE(host);
                const std::string src = fromServer ? ftpDir() : remoteDir(u);
                if (fromServer)
                    ftpRandomFile(src + "/f", kFileBytes);
                else
                    remoteFile(u, src + "/f", kFileBytes);
                const std::string expected = kwtest::readFile(src + "/f");
                const std::string dst = fromServer ? remoteDir(u) : ftpDir();
                if (replace) {
                    kwtest::writeFile(dst + "/f", kOriginal);
                    peers::shell("chown " + (fromServer ? u.name : ftp_->user) + " " + q(dst + "/f"));
                }
                const auto before = namesIn(dst);
                auto& sourceDoc = fromServer ? *ftp : *host;
                auto& targetDoc = fromServer ? *host : *ftp;
                KWFileRepPtr file = listed(sourceDoc, src)->fileWithName("f");
                ASSERT_TRUE(file);

                faulted(
                    c, via, fromServer ? Way::ToClient : Way::ToServer, kStrikeAfter, kSlowFileReadMs,
                    [&]() { startDrop(file, listed(targetDoc, dst)); }, [&]() { return transferAtWork(); });
                if (c.outcome == Outcome::Works) {
                    EXPECT_TRUE(kwtest::readFile(dst + "/f") == expected) << "the file arrived whole";
                    EXPECT_EQ(namesIn(dst), std::vector<std::string>{"f"});
                } else {
                    EXPECT_EQ(namesIn(dst), before) << "nothing of the partial copy or of the backup is left";
                    if (replace) {
                        EXPECT_TRUE(kwtest::readFile(dst + "/f") == kOriginal) << "the original stays";
                    }
                }

                cleanDrop(file, listed(targetDoc, dst));
                EXPECT_TRUE(kwtest::readFile(dst + "/f") == expected) << "the file arrived whole";
                EXPECT_EQ(namesIn(dst), std::vector<std::string>{"f"});
                expectPoolInStep(*ftp);
                expectPoolInStep(*host);
            }
        }
    }
}

}  // namespace faults
