// A desktop of a test's own for opening documents: its application for text is the scripted
// editor (support/scripted-editor.sh), steered step by step, and the user defaults name that
// editor for hidden files, so that no test ever starts the desktop's real handler. The
// variables it sets are put back when it goes.
#pragma once

#include "TestSupport.h"
#include "documents/KWDocumentMonitor.h"
#include "platform/Alert.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kwtest {

std::string scriptedEditor();

// What the tests of opening documents look at.
bool anyAlertSays(const kw::ScriptedAlertPresenter& alerts, const std::string& part);
bool isWatched(const KWDocumentMonitor::Ptr& monitor);  // still in the monitors' table
int modeOf(const std::string& path);                     // links not followed; -1 when missing
bool existsAt(const std::string& path);                  // even a dangling link

class ScriptedDesktop {
public:
    ScriptedDesktop();
    ~ScriptedDesktop();
    ScriptedDesktop(const ScriptedDesktop&) = delete;
    ScriptedDesktop& operator=(const ScriptedDesktop&) = delete;

    // An installed application entry.
    void application(const std::string& id, const std::string& exec, const std::string& mimeType,
                     const std::string& extra = {});
    // The desktop's choice for a type.
    void setDefault(const std::string& mimeType, const std::string& id);

    // The scripted editor's plan: "rename TEXT", "write TEXT" or "quit" steps, TEXT given
    // here as the contents to save.
    void plan(const std::vector<std::pair<std::string, std::string>>& actions);
    void go(int step) const;
    bool done(int step) const;
    // Lets every step of the plan run, so that no editor is left waiting.
    void finish() const;
    // Whether the editor was started, and with which file.
    bool started() const;
    std::string editedFile() const;

private:
    TempDir dir_;
    std::string editorDir_;
    int steps_ = 0;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace kwtest
