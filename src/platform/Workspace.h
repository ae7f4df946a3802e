// The desktop's workspace service: which application opens a kind of file, opening a file
// with a named application, and word of a started application that has ended.
#pragma once

#include "platform/ChildProcess.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kw {

struct WorkspaceApplication {
    // What the application is to the desktop: the file manager and the terminal stand for
    // the desktop itself, not for an application of the document's own.
    enum Kind { Document, FileManager, Terminal };
    std::string name;  // the desktop entry's id without ".desktop"
    Kind kind = Document;
};

// One opening's program that ended.
struct WorkspaceTermination {
    uint64_t launch = 0;      // what openFile answered
    std::string application;  // the name it was opened with
    ProcessExit exit;
};

class Workspace {
public:
    static Workspace& shared();

    // The type of a local file by its name and contents ("text/plain"), and the types that
    // one is a kind of, nearest first.
    static std::string mimeTypeForFile(const std::string& path, std::vector<std::string>* ancestors = nullptr);
    // The application the desktop names for the file's type; nothing when it names none.
    std::optional<WorkspaceApplication> applicationForFile(const std::string& path) const;

    // Opens `path` with `application`: the id of an installed desktop entry (".desktop" may
    // be left out), else a program found on PATH that is given the path. Answers the
    // opening's number, or 0 with the reason in `error`.
    uint64_t openFile(const std::string& path, const std::string& application, std::string* error);
    // Runs `command` with `path` added as its last argument (an editor's command line taken
    // apart in words); with `attached` it shares this process's terminal. Named
    // `application` in the word of its end.
    uint64_t openFileWithCommand(const std::string& path, const std::vector<std::string>& command, bool attached,
                                 const std::string& application, std::string* error);

    // Told, on the main thread, when the program of an opening ends.
    using TerminationHandler = std::function<void(const WorkspaceTermination&)>;
    void addTerminationObserver(const void* owner, TerminationHandler handler);
    void removeTerminationObserver(const void* owner);

private:
    Workspace() = default;
    uint64_t launch(const std::vector<std::string>& argv, bool attached, const std::string& application, std::string* error);
    void terminated(const WorkspaceTermination& t);

    uint64_t nextLaunch_ = 1;
    std::vector<std::pair<const void*, TerminationHandler>> observers_;
};

}  // namespace kw
