// What the tests of editing remote files share: a desktop of their own whose application
// for text is the scripted editor, the application's globals with the real local
// document, the test host, and steering the scripted editor.
#pragma once

#include "app/KWAppController.h"
#include "documents/KWDocumentMonitor.h"
#include "engine/KWProcessPanelManager.h"
#include "engine/KWThreadArgument.h"
#include "platform/Alert.h"
#include "platform/UserDefaults.h"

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

inline std::string scriptedEditor() { return std::string(KW_TEST_SOURCE_DIR) + "/support/scripted-editor.sh"; }

class EditingTest : public ::testing::Test {
protected:
    PrivateHome home;
    std::shared_ptr<ScriptedProcessPresenter> panel = std::make_shared<ScriptedProcessPresenter>();
    std::shared_ptr<kw::ScriptedAlertPresenter> alerts = std::make_shared<kw::ScriptedAlertPresenter>();
    std::shared_ptr<TestRemoteDocument> remote = std::make_shared<TestRemoteDocument>();
    std::string editorDir;
    int steps = 0;  // of the scripted editor's plan

    static constexpr const char* kFile = "/home/me/notes.txt";

    void SetUp() override {
        namespace fs = std::filesystem;
        fs::create_directories(home.file("data/applications"));
        fs::create_directories(home.file("config"));
        fs::create_directories(home.file("system"));
        ::setenv("XDG_DATA_HOME", home.file("data").c_str(), 1);
        ::setenv("XDG_DATA_DIRS", (home.file("system") + ":" + mimeDatabaseOnlyDirectory()).c_str(), 1);
        ::setenv("XDG_CONFIG_DIRS", home.file("etc").c_str(), 1);
        ::unsetenv("XDG_CURRENT_DESKTOP");
        desktopApp("kw-scripted", "\"" + scriptedEditor() + "\" %f", "text/plain");
        kwtest::writeFile(home.file("config/mimeapps.list"), "[Default Applications]\ntext/plain=kw-scripted.desktop\n");
        editorDir = home.file("editor");
        fs::create_directories(editorDir);
        ::setenv("KW_EDITOR_DIR", editorDir.c_str(), 1);
        // Never the desktop's own handler in a test.
        kw::UserDefaults::standard().setVolatileValue("KWAppForHiddenFiles", scriptedEditor());

        kw::setAlertPresenter(alerts);
        KWAppController::initialize();
        KWAppController::shared().initGlobals();
        KWThreadArgument::reloadUsesThreads();
        KWProcessPanelManager::shared().reset();
        KWProcessPanelManager::shared().setPresenter(panel);
        KWDocumentMonitor::setPollInterval(0.2);

        remote->host.file(kFile, "first\n", 0640);
        remote->setUpTree();
        ASSERT_TRUE(remote->load("/home/me"));
    }

    void TearDown() override {
        // Every scripted editor still waiting is told to go on to its end.
        for (int n = 1; n <= steps + 1; ++n) go(n);
        EXPECT_TRUE(runUntil([]() {
            KWProcessPanelManager& pm = KWProcessPanelManager::shared();
            return pm.rows().empty() && pm.abortedCells().empty() && !KWThreadArgument::anyRunning();
        }, 20));
        KWDocumentMonitor::resetForTesting();
        KWProcessPanelManager::shared().setPresenter(nullptr);
        KWProcessPanelManager::shared().reset();
        KWAppController::shared().resetForTesting();
        kw::setAlertPresenter(nullptr);
        for (const char* v : {"KW_EDITOR_DIR", "XDG_DATA_HOME", "XDG_DATA_DIRS", "XDG_CONFIG_DIRS"}) ::unsetenv(v);
    }

    void desktopApp(const std::string& id, const std::string& exec, const std::string& mimeType, const std::string& extra = {}) {
        kwtest::writeFile(home.file("data/applications/" + id + ".desktop"),
                          "[Desktop Entry]\nType=Application\nName=" + id + "\nExec=" + exec + "\nMimeType=" + mimeType +
                              ";\n" + extra);
    }

    // The scripted editor's plan: "rename TEXT", "write TEXT" or "quit" lines, TEXT given
    // here as the contents to save.
    void plan(const std::vector<std::pair<std::string, std::string>>& actions) {
        std::string text;
        steps = 0;
        for (const auto& [action, contents] : actions) {
            ++steps;
            std::string file = editorDir + "/text-" + std::to_string(steps);
            if (action != "quit") writeFile(file, contents);
            text += action + " " + file + "\n";
        }
        writeFile(editorDir + "/plan", text);
    }
    void go(int step) { writeFile(editorDir + "/go-" + std::to_string(step), ""); }
    bool done(int step) const { return ::access((editorDir + "/done-" + std::to_string(step)).c_str(), F_OK) == 0; }

    KWFileRepPtr file(const std::string& path) { return remote->rep(path); }
    std::string copyPath(const KWFileRepPtr& rep) { return KWDocumentMonitor::localPathForRep(*rep).value_or(""); }
    // Opens the file and waits until its copy is watched.
    KWDocumentMonitor::Ptr openWatched(const KWFileRepPtr& rep) {
        rep->openDocument();
        auto m = KWDocumentMonitor::monitorForDoc(*rep);
        EXPECT_TRUE(m) << "no monitor for " << rep->fullPath();
        if (!m) return nullptr;
        EXPECT_TRUE(runUntil([&]() { return m->monitorStatus() == KWDocumentMonitor::Monitored; }, 10));
        return m;
    }
    static bool listed(const KWDocumentMonitor::Ptr& m) {
        for (const auto& other : KWDocumentMonitor::monitors())
            if (other == m) return true;
        return false;
    }
    bool alerted(const std::string& part) const {
        for (const auto& a : alerts->shown())
            if (a.message.find(part) != std::string::npos) return true;
        return false;
    }
    std::vector<std::string> failures() const {
        std::vector<std::string> out;
        for (const auto& q : panel->questions())
            if (q.buttons[0] == "OK" && q.buttons[1].empty()) out.push_back(q.infoText);
        return out;
    }
    static int modeOf(const std::string& path) {
        struct stat st;
        return ::lstat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
    }
    static bool exists(const std::string& path) {
        struct stat st;
        return ::lstat(path.c_str(), &st) == 0;
    }
};

}  // namespace kwtest
