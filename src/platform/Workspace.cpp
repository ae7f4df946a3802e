/*
 * Finds the application for a file through the MIME type and the desktop entries, starts programs
 * on files, and reports when they end. Both ways of opening build an argument list and meet in
 * launch, which numbers the start and has the child process watched. When the child ends, its
 * callback calls terminated, which passes the number, application name and exit to the observers.
 * Those are kept without a lock, so they should be added and removed on the main thread.
 */
#include "platform/Workspace.h"

#include "platform/DesktopEntry.h"
#include "util/StringAdditions.h"

#include <QMimeDatabase>
#include <QMimeType>

#include <algorithm>

namespace kw {

namespace {

bool hasCategory(const DesktopEntry& e, const char* category) {
    return std::find(e.categories.begin(), e.categories.end(), category) != e.categories.end();
}

// The 8 is the length of ".desktop": "editor.desktop" becomes "editor", and an id without the
// suffix is returned unchanged.
std::string withoutDesktopSuffix(const std::string& id) { return hasSuffix(id, ".desktop") ? id.substr(0, id.size() - 8) : id; }

}  // namespace

Workspace& Workspace::shared() {
    static Workspace workspace;
    return workspace;
}

std::string Workspace::mimeTypeForFile(const std::string& path, std::vector<std::string>* ancestors) {
    QMimeType type = QMimeDatabase().mimeTypeForFile(QString::fromStdString(path));
    if (ancestors) {
        // Cleared first, so a reused vector does not keep the ancestors of an earlier file.
        ancestors->clear();
        for (const QString& a : type.allAncestors()) ancestors->push_back(a.toStdString());
    }
    return type.name().toStdString();
}

std::optional<WorkspaceApplication> Workspace::applicationForFile(const std::string& path) const {
    std::vector<std::string> ancestors;
    std::string type = mimeTypeForFile(path, &ancestors);
    auto entry = defaultApplicationForType(type, ancestors);
    if (!entry) return std::nullopt;
    WorkspaceApplication app;
    app.name = withoutDesktopSuffix(entry->id);
    // The terminal test comes first, so an entry that is both counts as Terminal. One that matches
    // neither keeps the default kind, Document.
    if (entry->terminal || hasCategory(*entry, "TerminalEmulator"))
        app.kind = WorkspaceApplication::Terminal;
    else if (hasCategory(*entry, "FileManager"))
        app.kind = WorkspaceApplication::FileManager;
    return app;
}

uint64_t Workspace::openFile(const std::string& path, const std::string& application, std::string* error) {
    if (application.empty()) {
        if (error) *error = "no application named";
        return 0;
    }
    // A desktop entry's name is looked up only when it could be one: a path is a program.
    if (application.find('/') == std::string::npos) {
        // "editor" is looked up as "editor.desktop"; if there is no such entry, "editor" itself is
        // started with the path as its argument.
        std::string id = hasSuffix(application, ".desktop") ? application : application + ".desktop";
        if (auto entry = findDesktopEntry(id)) {
            auto argv = entry->commandForFile(path);
            // An entry that exists but yields no command is an error; it does not fall back to a
            // program of the same name.
            if (!argv) {
                if (error) *error = entry->path + ": its Exec line cannot be read";
                return 0;
            }
            // The name goes on as the caller gave it, with or without the suffix, and comes back
            // in that form when the program ends.
            return launch(*argv, false, application, error);
        }
    }
    return launch({application, path}, false, application, error);
}

uint64_t Workspace::openFileWithCommand(const std::string& path, const std::vector<std::string>& command, bool attached,
                                        const std::string& application, std::string* error) {
    if (command.empty()) {
        if (error) *error = "no command given";
        return 0;
    }
    std::vector<std::string> argv = command;
    argv.push_back(path);
    return launch(argv, attached, application, error);
}

uint64_t Workspace::launch(const std::vector<std::string>& argv, bool attached, const std::string& application,
                           std::string* error) {
    // Taken before the start because the callback must carry it. A failed start uses its number up
    // too, so numbers are not reused, and counting from 1 keeps 0 free to mean failure.
    uint64_t id = nextLaunch_++;
    int pid = spawnWatched(argv, attached, error, [this, id, application](const ProcessExit& exit) {
        terminated(WorkspaceTermination{id, application, exit});
    });
    return pid < 0 ? 0 : id;
}

void Workspace::addTerminationObserver(const void* owner, TerminationHandler handler) {
    observers_.emplace_back(owner, std::move(handler));
}

// The owner is only an address to match on. One call removes every handler registered under it.
void Workspace::removeTerminationObserver(const void* owner) {
    std::erase_if(observers_, [owner](const auto& o) { return o.first == owner; });
}

void Workspace::terminated(const WorkspaceTermination& t) {
    // A copy: an observer may come or go while it is told.
    auto observers = observers_;
    // Because of the copy, an observer removed during this round is still told of this end, and
    // one added during it hears only of later ones.
    for (const auto& [owner, handler] : observers) handler(t);
}

}  // namespace kw
