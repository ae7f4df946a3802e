#include "cli/CliEdit.h"

#include "cli/TerminalText.h"
#include "documents/KWDocumentMonitor.h"
#include "platform/Process.h"
#include "platform/RunLoop.h"
#include "platform/Workspace.h"
#include "util/StringAdditions.h"

#include <algorithm>
#include <csignal>
#include <iostream>
#include <optional>
#include <thread>
#include <unistd.h>

namespace kwcli {

namespace {

// The terminal's interrupts belong to an editor that runs on it; this process waits.
class TerminalHandedOver {
public:
    explicit TerminalHandedOver(bool active) : active_(active) {
        if (!active_) return;
        std::signal(SIGINT, SIG_IGN);
        std::signal(SIGQUIT, SIG_IGN);
    }
    ~TerminalHandedOver() { giveBack(); }
    void giveBack() {
        if (!active_) return;
        active_ = false;
        std::signal(SIGINT, SIG_DFL);
        std::signal(SIGQUIT, SIG_DFL);
    }

private:
    bool active_;
};

// The editor's command line: $VISUAL, else $EDITOR, taken apart at blanks.
std::vector<std::string> editorCommand() {
    std::string line = kw::environment("VISUAL");
    if (line.find_first_not_of(" \t") == std::string::npos) line = kw::environment("EDITOR");
    if (line.find_first_not_of(" \t") == std::string::npos) return {};
    return kw::tokenizeStringWithDelimiters(line, " \t");
}

// A desktop application that handed the file to a copy already running gives no word of
// the editing's end: the user does, with Enter, when there is a terminal to ask on.
void handedOver(const KWDocumentMonitor::Ptr& monitor) {
    std::weak_ptr<KWDocumentMonitor> weak = monitor;
    if (!::isatty(STDIN_FILENO)) {
        printLine("the application handed " + monitor->docPath() + " to a copy of itself that runs already; "
                  "with no terminal to wait on, the edit ends here");
        monitor->endWatch();
        return;
    }
    printLine("the application handed " + monitor->docPath() + " to a copy of itself that runs already; "
              "press Enter here once it is saved for the last time");
    std::thread([weak]() {
        std::string line;
        std::getline(std::cin, line);
        kw::runOnMain([weak]() {
            if (auto m = weak.lock()) m->endWatch();
        });
    }).detach();
}

// A file of this machine is edited where it is, in the editor or the desktop's application
// for it, until that ends: there is nothing to send back.
int editLocalFile(CliSession& session, const std::string& path, const std::vector<std::string>& command) {
    kw::Workspace& workspace = kw::Workspace::shared();
    std::string error;
    uint64_t launch = 0;
    if (!command.empty()) {
        launch = workspace.openFileWithCommand(path, command, true, command.front(), &error);
    } else if (auto app = workspace.applicationForFile(path)) {
        launch = workspace.openFile(path, app->name, &error);
    } else {
        error = "no application is set for " + path + "; name an editor in $VISUAL or $EDITOR";
    }
    if (!launch) {
        printLine(error);
        return CliFailed;
    }
    std::optional<kw::WorkspaceTermination> ended;
    int owner = 0;
    workspace.addTerminationObserver(&owner, [&](const kw::WorkspaceTermination& t) {
        if (t.launch == launch) ended = t;
    });
    session.waitUntil([&]() { return ended.has_value(); });
    workspace.removeTerminationObserver(&owner);
    if (ended->exit.ok()) return CliSuccess;
    printLine(ended->exit.reason(ended->application));
    return CliFailed;
}

bool isListed(const KWDocumentMonitor::Ptr& monitor) {
    auto all = KWDocumentMonitor::monitors();
    return std::find(all.begin(), all.end(), monitor) != all.end();
}

}  // namespace

int editFile(CliSession& session, const std::string& urlText) {
    std::string error;
    auto url = parseUrl(urlText, &error);
    auto doc = url ? session.open(*url, &error) : nullptr;
    auto path = doc ? session.hostPath(*doc, *url, &error) : std::nullopt;
    KWFileRepPtr rep = path ? session.entryFor(*doc, *path, &error) : nullptr;
    if (!rep) {
        printLine(error);
        return CliFailed;
    }
    if (rep->isDirectory()) {
        printLine(urlText + " is a directory");
        return CliFailed;
    }
    std::vector<std::string> command = editorCommand();
    const bool attached = !command.empty();
    if (rep->isLocal()) {
        TerminalHandedOver terminal(attached);
        if (attached) session.progress()->setQuiet(true);
        int result = editLocalFile(session, rep->fullPath(), command);
        terminal.giveBack();
        session.progress()->setQuiet(false);
        return result;
    }
    KWDocumentMonitor::setEditorCommand(command, attached);
    KWDocumentMonitor::setHandOverHandler(handedOver);
    TerminalHandedOver terminal(attached);
    if (attached) session.progress()->setQuiet(true);
    session.setActivity("editing " + urlText);
    rep->openDocument();
    KWDocumentMonitor::Ptr monitor = KWDocumentMonitor::monitorForDoc(*rep);
    if (monitor)
        session.waitUntil([&]() {
            // The editor is gone once the watch ends: the terminal is this process's again.
            if (monitor->monitorStatus() == KWDocumentMonitor::Closed) {
                terminal.giveBack();
                session.progress()->setQuiet(false);
            }
            return !isListed(monitor);
        });
    terminal.giveBack();
    session.progress()->setQuiet(false);
    return session.waitForOperations() && monitor ? CliSuccess : CliFailed;
}

}  // namespace kwcli
