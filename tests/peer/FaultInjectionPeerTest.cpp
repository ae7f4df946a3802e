// Faults on the way to the real peers, through a relay that hurts one connection of a
// document at a chosen byte: the server's end killed, the connection reset or cut, the
// session stalled or slowed down, and the local disk full. Whatever happens, the failure is
// told in the words of whoever saw it, what was there stays, and the same connection goes
// on working. Needs root and the peers; skips otherwise.
#include "FaultProxy.h"
#include "PeerSupport.h"
#include "SmallDisk.h"

#include "ScriptedProcessPresenter.h"
#include "TestSupport.h"
#include "engine/KWProcessPanelManager.h"
#include "engine/KWThreadArgument.h"
#include "platform/Alert.h"
#include "util/ShellQuoting.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <unistd.h>

namespace {

using Fault = kwtest::FaultProxy::Fault;
using Way = kwtest::FaultProxy::Way;

std::string q(const std::string& path) { return kw::bourneString(path); }

// How a faulted operation must end.
enum class Outcome {
    Fails,  // at once, with its reason
    Hangs,  // until the user stops it (nothing tells a stalled host from a slow one)
    Works,  // slowly, but whole
};

struct Cell {
    const char* name;
    Fault fault;
    Way way;
    uint64_t afterBytes;
    Outcome outcome;
    // What the failure's text says (any of them), in the words of whoever saw it.
    std::vector<const char*> says;
};

// The program's private temporary directory moved elsewhere while the object lives.
class RuntimeDirectory {
public:
    explicit RuntimeDirectory(const std::string& dir) {
        const char* was = std::getenv(kName);
        if (was) saved_ = was;
        ::setenv(kName, dir.c_str(), 1);
    }
    ~RuntimeDirectory() {
        if (saved_)
            ::setenv(kName, saved_->c_str(), 1);
        else
            ::unsetenv(kName);
    }

private:
    static constexpr const char* kName = "XDG_RUNTIME_DIR";
    std::optional<std::string> saved_;
};

class FaultInjection : public ::testing::Test {
protected:
    void SetUp() override {
        env_ = peers::env(&why_);
        if (!env_) GTEST_SKIP() << "peer tests skipped: " << why_;
        kw::setAlertPresenter(alerts_);
        KWProcessPanelManager::shared().setPresenter(panel_);
        panel_->setFallback({1, false});
    }
    void TearDown() override {
        if (!env_) return;
        EXPECT_TRUE(waitForOperations(60));
        for (auto& d : docs_) d->closeConnection();
        kwtest::runUntil([&]() { return !KWThreadArgument::anyRunning(); }, 10);
        docs_.clear();
        proxies_.clear();
        KWProcessPanelManager::shared().setPresenter(nullptr);
        kw::setAlertPresenter(nullptr);
        for (const std::string& d : remoteDirs_) peers::shell("rm -rf " + q(d));
    }

    const peers::User& user(const std::string& label) const {
        for (const auto& u : env_->users)
            if (u.label == label) return u;
        return env_->users.front();
    }
    // A relay to the transport's server, and an ssh client that knows the server's key
    // under the relay's port.
    kwtest::FaultProxy& proxy(bool ssh, bool passwordOnly = false) {
        auto p = std::make_unique<kwtest::FaultProxy>(ssh ? env_->sshPort : env_->rexecPort);
        EXPECT_EQ(p->error(), "");
        if (ssh) {
            const std::string known = area_.file("known_hosts-" + std::to_string(p->port()));
            const std::string from = "[" + env_->host + "]:" + std::to_string(env_->sshPort) + " ";
            std::ifstream in(env_->knownHosts);
            std::string line, lines;
            while (std::getline(in, line))
                if (line.rfind(from, 0) == 0)
                    lines += "[" + env_->host + "]:" + std::to_string(p->port()) + " " + line.substr(from.size()) + "\n";
            kwtest::writeFile(known, lines);
            defaults_.set("SSHClientPath", peers::sshWrapper(passwordOnly, known));
        }
        proxies_.push_back(std::move(p));
        return *proxies_.back();
    }
    // A connection of the user's through the relay.
    std::shared_ptr<KWRexecFileSystemRep> open(const peers::User& u, bool ssh, const kwtest::FaultProxy& via,
                                               bool password = false) {
        kw::PLDict dict = peers::connection(*env_, u.name, ssh);
        dict.set("KWCustomPort", std::to_string(via.port()));
        if (password) dict.set("remotePassword", env_->password);
        auto o = peers::open(dict, ssh);
        EXPECT_EQ(o.result, 1) << o.errors;
        if (o.result != 1) return nullptr;
        docs_.push_back(o.doc);
        return o.doc;
    }
    // A fresh directory of the user's on the host, with `files` files in it.
    std::string remoteDir(const peers::User& u, int files = 0) {
        static int counter = 0;
        std::string dir = peers::homeOf(u.name) + "/" + env_->values.at("KW_PEER_UPLOADDIR") + "/faults-" +
                          std::to_string(::getpid()) + "-" + std::to_string(++counter);
        peers::shell("rm -rf " + q(dir) + " && mkdir -p " + q(dir) + " && cd " + q(dir) + " && i=0 && while [ $i -lt " +
                     std::to_string(files) + " ]; do echo $i > entry-with-a-longish-name-$i; i=$((i+1)); done && chown -R " +
                     u.name + " " + q(dir));
        remoteDirs_.push_back(dir);
        return dir;
    }
    bool waitForOperations(double seconds) {
        KWProcessPanelManager& pm = KWProcessPanelManager::shared();
        return kwtest::runUntil(
            [&]() { return pm.rows().empty() && pm.abortedCells().empty() && !KWThreadArgument::anyRunning(); }, seconds);
    }
    // The warnings shown since `from`.
    std::vector<std::string> warningsSince(size_t from) const {
        auto texts = panel_->questionTexts();
        return std::vector<std::string>(texts.begin() + static_cast<std::ptrdiff_t>(std::min(from, texts.size())), texts.end());
    }
    // Stops every operation shown, as the user does with the panel's stop button.
    void stopAll() {
        for (const auto& cell : std::vector(KWProcessPanelManager::shared().rows())) cell->killProcess();
    }

    const peers::Env* env_ = nullptr;
    std::string why_;
    std::shared_ptr<kwtest::ScriptedProcessPresenter> panel_ = std::make_shared<kwtest::ScriptedProcessPresenter>();
    std::shared_ptr<kw::ScriptedAlertPresenter> alerts_ = std::make_shared<kw::ScriptedAlertPresenter>();
    std::vector<std::shared_ptr<KWRexecFileSystemRep>> docs_;
    std::vector<std::unique_ptr<kwtest::FaultProxy>> proxies_;
    std::vector<std::string> remoteDirs_;
    peers::Defaults defaults_;
    kwtest::TempDir area_;
};

// A listing, read again while the fault strikes half-way through the host's answer: the
// entries read before stay, and the next listing on the same document is whole.
TEST_F(FaultInjection, ListingADirectory) {
    constexpr int kEntries = 3000;
    const Cell cells[] = {
        {"the server's end killed", Fault::KillServer, Way::ToClient, 20000, Outcome::Fails, {"connection closed"}},
        {"the connection reset", Fault::Reset, Way::ToClient, 20000, Outcome::Fails,
         {"Connection reset by peer", "connection closed"}},
        {"the connection cut", Fault::Cut, Way::ToClient, 20000, Outcome::Fails, {"connection closed"}},
        {"the answer stalled", Fault::Stall, Way::ToClient, 20000, Outcome::Hangs, {}},
        {"the command stalled", Fault::Stall, Way::ToServer, 0, Outcome::Hangs, {}},
        {"the command lost", Fault::Drop, Way::ToServer, 0, Outcome::Hangs, {}},
        {"every read slowed down", Fault::Delay, Way::ToClient, 0, Outcome::Works, {}},
    };
    const peers::User& u = user("bash");
    const std::string dir = remoteDir(u, kEntries);
    for (bool ssh : {false, true}) {
        for (const Cell& c : cells) {
            SCOPED_TRACE(std::string(ssh ? "ssh, " : "rexec, ") + c.name);
            kwtest::FaultProxy& via = proxy(ssh);
            auto doc = open(u, ssh, via);
            ASSERT_TRUE(doc);
            KWFileRepPtr rep = doc->directoryForPath(dir);
            ASSERT_TRUE(rep && peers::list(*doc, rep));
            ASSERT_EQ(rep->childCount(), static_cast<size_t>(kEntries));

            const size_t asked = panel_->questionTexts().size();
            via.arm(c.fault, c.way, c.afterBytes, 50);
            rep->setRepStatus(KWStatusInvalid, false);
            rep->validate();
            if (c.outcome == Outcome::Hangs) {
                ASSERT_TRUE(kwtest::runUntil([&]() { return via.struck(); }, 30));
                kwtest::spinFor(2);
                EXPECT_EQ(rep->repStatus(), KWStatusLoading) << "a stalled host is no answer";
                stopAll();
            }
            ASSERT_TRUE(waitForOperations(120));
            EXPECT_TRUE(via.struck());
            const auto warnings = warningsSince(asked);
            switch (c.outcome) {
            case Outcome::Fails: {
                EXPECT_EQ(rep->repStatus(), KWStatusInvalid);
                EXPECT_EQ(warnings.size(), 1u);
                bool told = false;
                for (const char* s : c.says)
                    for (const std::string& w : warnings) told = told || w.find(s) != std::string::npos;
                EXPECT_TRUE(told) << testing::PrintToString(warnings);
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
        const size_t asked = panel_->questionTexts().size();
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
