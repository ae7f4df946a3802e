// What the tests of editing remote files share: the scripted desktop, the application's
// globals with the real local document, and the test host.
#pragma once

#include "app/KWAppController.h"
#include "documents/KWDocumentMonitor.h"
#include "engine/KWProcessPanelManager.h"
#include "engine/KWThreadArgument.h"
#include "platform/Alert.h"
#include "platform/UserDefaults.h"

#include "ScriptedDesktop.h"
#include "ScriptedProcessPresenter.h"
#include "TestProtocol.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace kwtest {

// Runs every test against a scripted host, a scripted desktop and recording presenters, which
// SetUp installs into process-wide singletons. A test plans the editor's steps, opens a file,
// often through openWatched, and lets the editor move on with go while it waits for the effect on
// the host or the copy. TearDown lets the work end before it takes the globals down, so that one
// test's state does not reach the next.
class EditingTest : public ::testing::Test {
protected:
    // Declared first, so it is built before the members below and destroyed after them.
    PrivateHome home;
    std::shared_ptr<ScriptedProcessPresenter> panel = std::make_shared<ScriptedProcessPresenter>();
    std::shared_ptr<kw::ScriptedAlertPresenter> alerts = std::make_shared<kw::ScriptedAlertPresenter>();
    std::shared_ptr<TestRemoteDocument> remote = std::make_shared<TestRemoteDocument>();
    ScriptedDesktop desktop;

    static constexpr const char* kFile = "/home/me/notes.txt";

    void SetUp() override {
        kw::setAlertPresenter(alerts);
        KWAppController::initialize();
        KWAppController::shared().initGlobals();
        KWThreadArgument::reloadUsesThreads();
        KWProcessPanelManager::shared().reset();
        KWProcessPanelManager::shared().setPresenter(panel);
        // Short against the 10 second waits of the tests; tests that run the passes by hand raise
        // it to 600 after this.
        KWDocumentMonitor::setPollInterval(0.2);

        remote->takesUploads = true;
        // Must precede the load, which lists the directory; a test that adds a file under a new
        // name loads again before it calls file(). Mode 0640 differs from the copy's 0600, so a
        // save back that carried the copy's mode would show.
        remote->host.file(kFile, "first\n", 0640);
        remote->setUpTree();
        ASSERT_TRUE(remote->load("/home/me"));
    }

    void TearDown() override {
        // Every scripted editor still waiting is told to go on to its end.
        desktop.finish();
        // Expected, not asserted: after a timeout the resets below must still run.
        EXPECT_TRUE(runUntil([]() {
            KWProcessPanelManager& pm = KWProcessPanelManager::shared();
            return pm.rows().empty() && pm.abortedCells().empty() && !KWThreadArgument::anyRunning();
        }, 20));
        KWDocumentMonitor::resetForTesting();
        KWProcessPanelManager::shared().setPresenter(nullptr);
        KWProcessPanelManager::shared().reset();
        KWAppController::shared().resetForTesting();
        kw::setAlertPresenter(nullptr);
    }

    void plan(const std::vector<std::pair<std::string, std::string>>& actions) { desktop.plan(actions); }
    void go(int step) { desktop.go(step); }
    bool done(int step) const { return desktop.done(step); }

    KWFileRepPtr file(const std::string& path) { return remote->rep(path); }
    std::string copyPath(const KWFileRepPtr& rep) { return KWDocumentMonitor::localPathForRep(*rep).value_or(""); }
    // Opens the file and waits until its copy is watched.
    KWDocumentMonitor::Ptr openWatched(const KWFileRepPtr& rep) {
        rep->openDocument();
        auto m = KWDocumentMonitor::monitorForDoc(*rep);
        // The monitor exists as soon as openDocument returns, before the copy has arrived, so null
        // means the opening was refused at once. A function that returns a value cannot use
        // ASSERT_TRUE, so callers assert on the result.
        EXPECT_TRUE(m) << "no monitor for " << rep->fullPath();
        if (!m) return nullptr;
        EXPECT_TRUE(runUntil([&]() { return m->monitorStatus() == KWDocumentMonitor::Monitored; }, 10));
        return m;
    }
    static bool listed(const KWDocumentMonitor::Ptr& m) { return isWatched(m); }
    bool alerted(const std::string& part) const { return anyAlertSays(*alerts, part); }
    std::vector<std::string> failures() const { return panel->failures(); }
    static bool exists(const std::string& path) { return existsAt(path); }
};

}  // namespace kwtest
