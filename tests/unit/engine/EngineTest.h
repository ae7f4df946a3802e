// What every engine test runs with: a scripted process panel and alerts, a stand-in
// application with its own documents directory, a viewer factory, worker threads on, and
// no worker left behind when the test ends.
#pragma once

#include "ScriptedProcessPresenter.h"
#include "TestProtocol.h"
#include "TestSupport.h"

#include "engine/KWConnection.h"
#include "engine/KWProcessPanelManager.h"
#include "engine/KWThreadArgument.h"
#include "platform/Alert.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace kwtest {

using Answer = ScriptedProcessPresenter::Answer;

// SetUp puts objects owned by this fixture into process-wide singletons, and TearDown takes them
// out again before the members are destroyed. A derived fixture that overrides SetUp has to call
// this one first, as ProcessPanelTest does.
class EngineTest : public ::testing::Test {
protected:
    std::shared_ptr<ScriptedProcessPresenter> panel = std::make_shared<ScriptedProcessPresenter>();
    std::shared_ptr<kw::ScriptedAlertPresenter> alerts = std::make_shared<kw::ScriptedAlertPresenter>();
    std::shared_ptr<TestViewerFactory> viewers = std::make_shared<TestViewerFactory>();
    TempDir documents;
    // Built from documents.path(), so it must stay declared after documents: members are
    // initialised in the order they are declared.
    TestDocumentController controller{documents.path()};
    int beeps = 0;

    void SetUp() override {
        kw::setLoggingLevel(-1);
        kw::UserDefaults::standard().setPersistentPath(documents.file("defaults.plist"));
        kw::PLDict defaults;
        defaults.set("UsesThreads", "YES");
        defaults.set("BeepAfterFileOp", "YES");
        defaults.set("InvalidationTime", "0");
        kw::UserDefaults::standard().registerDefaults(defaults);
        // Has to follow registerDefaults, so that the reload finds UsesThreads set to YES.
        KWThreadArgument::reloadUsesThreads();
        manager().reset();
        manager().setPresenter(panel);
        kw::setAlertPresenter(alerts);
        // The handler captures this fixture, so TearDown must replace it before the fixture goes
        // away.
        kw::setBeepHandler([this]() { ++beeps; });
        KWDocumentController::setShared(&controller);
        KWViewerFactory::setShared(viewers);
        KWConnection::setAllocationRetryInterval(0.1);
    }

    void TearDown() override {
        // Workers go first, since they may still use the panel, the alerts or the controller that
        // the lines below detach. EXPECT rather than ASSERT lets the rest of the clean-up run even
        // after a time-out.
        EXPECT_TRUE(waitForWorkers()) << "a worker was still running";
        spinFor(0.05);
        manager().reset();
        manager().setPresenter(nullptr);
        // Undoes a shorter delay that a test may have set, such as 0.3 in ProcessPanelTest.
        manager().setForcedReleaseDelay(10.0);
        manager().setTransferObserver(nullptr);
        kw::setAlertPresenter(nullptr);
        kw::setBeepHandler(nullptr);
        KWDocumentController::setShared(nullptr);
        KWViewerFactory::setShared(nullptr);
        KWConnection::setAllocationRetryInterval(2.0);
        kw::UserDefaults::standard().removeObject("UsesThreads");
        KWThreadArgument::reloadUsesThreads();
        kw::UserDefaults::standard().setPersistentPath({});
        kw::setLoggingLevel(0);
    }

    static KWProcessPanelManager& manager() { return KWProcessPanelManager::shared(); }

    std::vector<std::string> alertMessages() const {
        std::vector<std::string> out;
        for (const auto& a : alerts->shown()) out.push_back(a.message);
        return out;
    }

    // Polls through runUntil and gives false if a worker is still running when the timeout, in
    // seconds, is up.
    static bool waitForWorkers(double timeout = 10.0) {
        return runUntil([]() { return !KWThreadArgument::anyRunning(); }, timeout);
    }

    static bool contains(const std::vector<std::string>& list, const std::string& item) {
        return std::find(list.begin(), list.end(), item) != list.end();
    }
};

}  // namespace kwtest
