// One operation on a shell connection, run on a worker: it borrows a session from the
// document's pool, runs the templates of its code and gives the session back.
#pragma once

#include "engine/KWConnection.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class KWRexecFileSystemRep;
struct CommandResult;
class ShellArg;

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

    // ---- Transfers (KWRexecTransfer*.cpp)
    int transferLocalToRemote(const KWFileRepPtr& rep, double size, int isNewEmpty) override;
    int transferRemoteToLocal(const KWFileRepPtr& rep) override;
    int transferRemoteToRemote(const KWFileRepPtr& rep) override;
    int makeRemoteDirectory(const std::string& path) override;
    // Remote targets: what is in the way is moved aside under a name checked free on the
    // host, and only what the transfer made is ever removed.
    KWBackupResult backupFileTransfer(KWFileTransfer& record) override;
    int removeBackupFile(const std::optional<std::string>& path) override;
    int restoreBackup(const std::optional<std::string>& path, const KWFileRepPtr& rep) override;
    int createSymbolicLinkFor(const KWFileRepPtr& rep) override;
    int removeTransferredSource(const KWFileRepPtr& rep) override;
    // A running transfer is only flagged: it ends its stream and leaves its sessions in
    // step. The stronger release interrupts them.
    void deallocateHandle() override;
    void reallyDeallocateHandle() override;

    // ---- One-host commands: the files they act on, set before the worker starts
    const std::vector<KWShellFileStep>& fileSteps() const { return fileSteps_; }
    void setFileSteps(std::vector<KWShellFileStep> steps) { fileSteps_ = std::move(steps); }
    // The mode text for chmod of `mode`, leaving alone the bits of `changes`: octal when
    // nothing is left alone, else symbolic; empty when everything is.
    static std::string getPermString(int mode, int changes);

private:
    KWRexecFileSystemRep* shellDocument() const;
    // The document whose session `handle` is.
    KWRexecFileSystemRep* documentOf(const std::shared_ptr<KWFileHandle>& handle) const;
    int listing(int op, KWData& returnObject);
    int runTransfer(int op, KWData& returnObject);
    int allocateSourceHandle();
    // Adds what the transports said about the sessions a failed transfer lost (the ssh
    // client's words about the connection's end).
    void tellLostSessions();
    // Runs a template on `handle`, or on a fresh session when that one has closed (a file
    // given up half-way closes it): what cleans up after a transfer. -1 when no session
    // could be had.
    int runOnWorkingSession(KWRexecFileSystemRep& doc, const std::shared_ptr<KWFileHandle>& handle, CommandResult* answer,
                            const std::string& command, const std::vector<ShellArg>& args);
    // Removes an upload's temporary file, through a fresh session when its own is gone.
    void removeTemporary(KWRexecFileSystemRep& doc, const std::shared_ptr<KWFileHandle>& handle, const std::string& tmp);
    // Whether the item may replace what has its name at the target.
    bool replacesTarget(const KWFileRep& rep) const;
    // Transfer progress: bytes done of the item's size.
    void reportBytes(const std::string& name, double done, double total, double factor);

    KWFileTransfer* currentRecord_ = nullptr;  // the top-level record being transferred
    // The speed of the file under way.
    std::string rateFile_;
    std::chrono::steady_clock::time_point rateMark_;
    double rateMarkBytes_ = 0, rate_ = -1;
    // Whether `srcDir` is a directory (1), a file (100) or gone (0), as the answer's text.
    int existence(KWData& returnObject);
    // Takes the session a command runs on: 1, or the answer to give (4 aborted, 6 none).
    int needSession(KWData& returnObject);
    // An answer that must be empty: 1 when it is, else 2 with it added to the error text.
    int emptyAnswerRule(int run, const CommandResult& answer);
    // Runs a template whose answer must be empty on the main session, by that rule.
    int runQuiet(const std::string& command, const std::vector<ShellArg>& args);
    // Runs `step` (1 done, 2 failed) for every file on one session, all of them though one
    // fails: 1, or 2 with the error text, 4 when aborted, 6 without a session.
    int forEachFile(KWData& returnObject, const std::function<int(const KWShellFileStep&)>& step);

    // The one-host commands (ShellFileCommands.cpp), each for one file (there, in
    // ShellArchives.cpp and ShellPermissions.cpp).
    int fileCommand(int op, KWData& returnObject);
    int placeFile(int op, const KWShellFileStep& step);
    int deleteFile(const KWShellFileStep& step);
    // Removes NAME in DIR (a tree whole) on a session: 1, or 2 with the error text.
    int deleteOnHost(KWRexecFileSystemRep& doc, KWFileHandle& handle, const std::string& dir, const std::string& name);
    int makeEntry(int op, const KWShellFileStep& step);
    int archiveFile(int op, const KWShellFileStep& step);
    int setPermissions(const std::string& mode, const KWShellFileStep& step);
    int setGroupOf(const KWShellFileStep& step);

    std::vector<KWShellFileStep> fileSteps_;
};
