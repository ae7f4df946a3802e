/*
 * Builds a throwaway desktop in a temporary directory and points the process at it through
 * environment variables. The constructor saves the old values, installs the scripted editor as the
 * application for plain text and names it in the user defaults. Test and editor then talk through
 * files in editorDir_: plan() writes the steps, go() creates go-N to release step N, and done()
 * and started() look for done-N and args. The destructor releases waiting steps before it restores
 * the environment.
 */
#include "ScriptedDesktop.h"

#include "platform/UserDefaults.h"

#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace kwtest {

namespace {

constexpr const char* kEditorId = "kw-scripted";

}  // namespace

bool anyAlertSays(const kw::ScriptedAlertPresenter& alerts, const std::string& part) {
    for (const auto& a : alerts.shown())
        if (a.message.find(part) != std::string::npos) return true;
    return false;
}

bool isWatched(const KWDocumentMonitor::Ptr& monitor) {
    for (const auto& other : KWDocumentMonitor::monitors())
        if (other == monitor) return true;
    return false;
}

int modeOf(const std::string& path) {
    struct stat st;
    // The mask keeps the permission, setuid, setgid and sticky bits and drops the file type: a
    // regular file's 0100644 comes back as 0644.
    return ::lstat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

bool existsAt(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

std::string scriptedEditor() { return std::string(KW_TEST_SOURCE_DIR) + "/support/scripted-editor.sh"; }

ScriptedDesktop::ScriptedDesktop() {
    namespace fs = std::filesystem;
    for (const char* d : {"data/applications", "system", "etc", "editor"}) fs::create_directories(dir_.file(d));
    editorDir_ = dir_.file("editor");
    const std::pair<const char*, std::string> variables[] = {
        {"XDG_DATA_HOME", dir_.file("data")},
        {"XDG_DATA_DIRS", dir_.file("system") + ":" + mimeDatabaseOnlyDirectory()},
        {"XDG_CONFIG_DIRS", dir_.file("etc")},
        {"XDG_CURRENT_DESKTOP", ""},
        {"KW_EDITOR_DIR", editorDir_},
    };
    for (const auto& [name, value] : variables) {
        const char* old = std::getenv(name);
        // The old value is copied before setenv, which may invalidate the pointer getenv gave. An
        // empty optional records that the variable was not set, so the destructor unsets it again.
        saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        if (value.empty())
            ::unsetenv(name);
        else
            ::setenv(name, value.c_str(), 1);
    }
    // The quotes keep a path with blanks as one word of the Exec line; %f stands for the file to
    // open.
    application(kEditorId, "\"" + scriptedEditor() + "\" %f", "text/plain");
    setDefault("text/plain", kEditorId);
    kw::UserDefaults::standard().setVolatileValue("KWAppForHiddenFiles", scriptedEditor());
}

ScriptedDesktop::~ScriptedDesktop() {
    // This must come before dir_ is destroyed, as the go files are written inside it.
    finish();
    for (const auto& [name, old] : saved_) {
        if (old)
            ::setenv(name.c_str(), old->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
}

void ScriptedDesktop::application(const std::string& id, const std::string& exec, const std::string& mimeType,
                                  const std::string& extra) {
    writeFile(dir_.file("data/applications/" + id + ".desktop"),
              "[Desktop Entry]\nType=Application\nName=" + id + "\nExec=" + exec + "\nMimeType=" + mimeType + ";\n" + extra);
}

void ScriptedDesktop::setDefault(const std::string& mimeType, const std::string& id) {
    // The whole file is rewritten, so a second call replaces the earlier default, even one for
    // another type.
    writeFile(dir_.file("etc/mimeapps.list"), "[Default Applications]\n" + mimeType + "=" + id + ".desktop\n");
}

void ScriptedDesktop::plan(const std::vector<std::pair<std::string, std::string>>& actions) {
    std::string text;
    steps_ = 0;
    for (const auto& [action, contents] : actions) {
        // Steps count from 1. A "write" followed by a "quit" gives the lines "write DIR/text-1"
        // and "quit DIR/text-2", though no text-2 is created. The plan is written last, when the
        // texts it names exist.
        ++steps_;
        std::string file = editorDir_ + "/text-" + std::to_string(steps_);
        if (action != "quit") writeFile(file, contents);
        text += action + " " + file + "\n";
    }
    writeFile(editorDir_ + "/plan", text);
}

void ScriptedDesktop::go(int step) const { writeFile(editorDir_ + "/go-" + std::to_string(step), ""); }

bool ScriptedDesktop::done(int step) const {
    return ::access((editorDir_ + "/done-" + std::to_string(step)).c_str(), F_OK) == 0;
}

void ScriptedDesktop::finish() const {
    // One step past the plan is released too, so go-1 is created even when no plan was made.
    for (int n = 1; n <= steps_ + 1; ++n) go(n);
}

bool ScriptedDesktop::started() const { return ::access((editorDir_ + "/args").c_str(), F_OK) == 0; }

std::string ScriptedDesktop::editedFile() const {
    std::string args = started() ? readFile(editorDir_ + "/args") : std::string();
    // One trailing newline is dropped so that the result compares equal to a plain path.
    if (!args.empty() && args.back() == '\n') args.pop_back();
    return args;
}

}  // namespace kwtest
