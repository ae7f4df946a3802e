// What the Local File Viewer's tests share: the application's globals, the local document,
// a process panel that answers from a script, waiting for operations, and running a piece
// of a test with another user's rights.
#pragma once

#include "app/KWAppController.h"
#include "engine/KWProcessPanelManager.h"
#include "engine/KWThreadArgument.h"
#include "local/KWLocalFileSystemRep.h"
#include "local/KWLocalReps.h"
#include "platform/Alert.h"
#include "platform/FileManager.h"
#include "util/StringAdditions.h"
#include "platform/UserDefaults.h"

#include "ScriptedProcessPresenter.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace kwlocaltest {

inline bool isRoot() { return ::geteuid() == 0; }
inline bool peersSkipped() {
    const char* s = std::getenv("KW_SKIP_PEERS");
    return s && std::string(s) == "1";
}

// A user id that no account has: files it makes are nobody's, and nothing it can read
// is readable through anyone's rights but the "other" bits.
constexpr uid_t kThrowawayUid = 61234;
constexpr gid_t kThrowawayGid = 61234;

// Runs `body` on a thread of its own whose credentials are the throwaway user's. The raw
// system calls change that one thread only (the C library's wrappers would change every
// thread of the process), so the rest of the test keeps root's rights.
inline void asThrowawayUser(const std::function<void()>& body) {
    std::thread t([&]() {
        if (::syscall(SYS_setgroups, 0, nullptr) != 0 || ::syscall(SYS_setresgid, kThrowawayGid, kThrowawayGid, kThrowawayGid) != 0 ||
            ::syscall(SYS_setresuid, kThrowawayUid, kThrowawayUid, kThrowawayUid) != 0) {
            ADD_FAILURE() << "could not take the throwaway user's rights";
            return;
        }
        body();
    });
    t.join();
}

// A directory for tests that other users can enter (the test area itself is private).
class OpenDir {
public:
    OpenDir() {
        char tmpl[] = "/tmp/kwlocal.XXXXXX";
        path_ = ::mkdtemp(tmpl);
        ::chmod(path_.c_str(), 0777);
    }
    ~OpenDir() {
        std::string cmd = "chattr -R -i '" + path_ + "' 2>/dev/null; chmod -R u+rwx '" + path_ + "' 2>/dev/null; rm -rf '" + path_ + "'";
        [[maybe_unused]] int rc = std::system(cmd.c_str());
    }
    OpenDir(const OpenDir&) = delete;
    OpenDir& operator=(const OpenDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Runs a command line of the test's own making (fixed text, names quoted by the test).
inline int sh(const std::string& command) { return std::system(command.c_str()); }

class LocalTest : public ::testing::Test {
protected:
    std::shared_ptr<kwtest::ScriptedProcessPresenter> panel = std::make_shared<kwtest::ScriptedProcessPresenter>();
    std::shared_ptr<kw::ScriptedAlertPresenter> alerts = std::make_shared<kw::ScriptedAlertPresenter>();
    std::shared_ptr<KWLocalFileSystemRep> doc;

    void SetUp() override {
        kw::setAlertPresenter(alerts);
        KWAppController::initialize();
        KWAppController::shared().initGlobals();
        KWProcessPanelManager::shared().setPresenter(panel);
        doc = std::dynamic_pointer_cast<KWLocalFileSystemRep>(KWAppController::shared().getLocalViewer(false));
        ASSERT_TRUE(doc);
    }
    void TearDown() override {
        EXPECT_TRUE(waitForOperations());
        KWProcessPanelManager::shared().setPresenter(nullptr);
        doc.reset();
        KWAppController::shared().resetForTesting();
        kw::setAlertPresenter(nullptr);
    }

    // The directory at `path`, read now.
    KWFileRepPtr dir(const std::string& path) {
        KWFileRepPtr rep = doc->directoryForPath(path);
        if (auto* local = dynamic_cast<KWLocalDirRep*>(rep.get())) local->reloadSelf(false);
        return rep;
    }
    // The entry `name` of the directory at `path`, the directory read now.
    KWFileRepPtr entry(const std::string& path, const std::string& name) {
        KWFileRepPtr d = dir(path);
        return d ? d->fileWithName(name) : nullptr;
    }
    // Waits until every operation has left the process panel.
    bool waitForOperations(double seconds = 60) {
        KWProcessPanelManager& pm = KWProcessPanelManager::shared();
        return kwtest::runUntil(
            [&]() { return pm.rows().empty() && pm.abortedCells().empty() && !KWThreadArgument::anyRunning(); }, seconds);
    }
    // The texts of the failures the process panel showed (questions with only "OK"),
    // from question number `from` on.
    std::vector<std::string> failures(size_t from = 0) const {
        std::vector<std::string> out;
        auto questions = panel->questions();
        for (size_t i = from; i < questions.size(); ++i)
            if (questions[i].buttons[0] == "OK" && questions[i].buttons[1].empty()) out.push_back(questions[i].infoText);
        return out;
    }
};

}  // namespace kwlocaltest
