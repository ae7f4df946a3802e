// One operation on a shell connection, run on a worker: it borrows a session from the
// document's pool, runs the templates of its code and gives the session back.
#pragma once

#include "engine/KWConnection.h"

#include <string>
#include <vector>

class KWRexecFileSystemRep;
struct CommandResult;

// One file of a one-host command, as its document found it on the main thread.
struct KWShellFileStep {
    std::string dir;   // the directory holding the file
    std::string name;  // its name there
    // Where a rename, move, copy, link or duplicate puts it; where a new entry is made.
    std::string destDir, destName;
    // What the user agreed to replace there: "file", "link", "dir", or nothing.
    std::string replaces;

    std::string path() const;
    std::string destPath() const;
};

class KWRexecOperation : public KWConnection {
public:
    int executeThreadCommand(const std::string& key, int op, KWData& returnObject) override;
    int runCommand(int op, KWData& returnObject);

    // Lists `rep` for the transfer walk on the worker; the parse happens on the main thread.
    int synchronousValidate(const KWFileRepPtr& rep, int chaseLinks, int needCD) override;
    int cdToDir(const std::string& path, const std::shared_ptr<KWFileHandle>& handle) override;

    // ---- One-host commands: the files they act on, set before the worker starts
    const std::vector<KWShellFileStep>& fileSteps() const { return fileSteps_; }
    void setFileSteps(std::vector<KWShellFileStep> steps) { fileSteps_ = std::move(steps); }
    // The mode text for chmod of `mode`, leaving alone the bits of `changes`: octal when
    // nothing is left alone, else symbolic; empty when everything is.
    static std::string getPermString(int mode, int changes);

private:
    KWRexecFileSystemRep* shellDocument() const;
    int listing(int op, KWData& returnObject);
    // Whether `srcDir` is a directory (1), a file (100) or gone (0), as the answer's text.
    int existence(KWData& returnObject);
    // Takes the session a command runs on: 1, or the answer to give (4 aborted, 6 none).
    int needSession(KWData& returnObject);
    // An answer that must be empty: 1 when it is, else 2 with it added to the error text.
    int emptyAnswerRule(int run, const CommandResult& answer);

    // The one-host commands, one file at a time (ShellFileCommands.cpp, ShellArchives.cpp,
    // ShellPermissions.cpp).
    int placeFiles(int op, KWData& returnObject);
    int deleteFiles(KWData& returnObject);
    int makeEntry(int op, KWData& returnObject);
    int archiveFiles(int op, KWData& returnObject);
    int setPermissions(KWData& returnObject);
    int setGroupOfFiles(KWData& returnObject);
    // What a run of steps answers: 4 when aborted, 2 with the error text when one failed.
    int stepsResult(int result, KWData& returnObject);

    std::vector<KWShellFileStep> fileSteps_;
};
