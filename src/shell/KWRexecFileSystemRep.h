// The document of a host reached through a login shell: over rexec (the protocol "UNIX"),
// and, in KWSSHFileSystemRep, over an ssh client ("SSH"). Both give the same session
// handles; everything the program does there is a command template run in that shell.
//
// Opening a connection (operation 30) logs in once, makes sure the shell is sh compatible
// and probes the tools and settings the other operations need; the results live here.
#pragma once

#include "remote/KWRemoteFileSystemRep.h"
#include "shell/CommandParser.h"
#include "shell/ShellSettings.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class KWRexecOperation;

class KWRexecFileSystemRep : public KWRemoteFileSystemRep {
public:
    KWRexecFileSystemRep();
    ~KWRexecFileSystemRep() override;

    // Registers this class and KWSSHFileSystemRep under their names.
    static void registerClasses();

    // ---- Class-level choices
    std::string protocolName() const override { return "UNIX"; }
    uint16_t protocolPort() const override { return standardPort(); }
    // The rexec service's port.
    static uint16_t standardPort();
    int transferStyle() const override { return 3; }
    const kw::PLDict* commandTemplates() const override;
    // "CommandTemplate.dict" from the program's resources, read once; nothing when missing.
    static const kw::PLDict* loadCommandTemplates();
    KWFileRepPtr newDirectoryRep(int type, const std::string& name) override;
    KWFileRepPtr newFileRep(int type, const std::string& name) override;
    std::shared_ptr<KWMultipleRep> newMultipleRep(const std::vector<KWFileRepPtr>& reps) override;
    const std::vector<std::string>& namedGroups() override { return groupNames_; }
    void reinitFileSystem() override { allocateFileSystems(); }

    // ---- Sessions
    // Why the last new session could not be had.
    enum class SessionFailure { None, Transport, Login, Shell };
    SessionFailure lastSessionFailure() const { return lastFailure_; }
    std::shared_ptr<KWFileHandle> newHandle(std::string& errors) override;
    int testHandle(KWFileHandle& handle) override;
    // The command line the login shell runs to start the session's shell.
    std::string shellCommandLine() const;
    // Waits for the login's first line (an InitPromptSequences entry): 1, or 0 when the
    // session ended or stayed silent.
    int readInitPrompt(KWFileHandle& handle, int timeoutSeconds);
    // Prepares a new session; 1 or 2 with the reason in `errors` and its kind in `failure`.
    int initializeNewHandle(KWFileHandle& handle, std::string& errors, SessionFailure& failure);
    // The template runner on this document.
    int run(KWFileHandle& handle, CommandResult* result, const std::string& command, const std::vector<ShellArg>& args = {});
    // What the transport itself said about a session that ended (the ssh client's
    // messages); empty when it says nothing of its own.
    virtual std::string sessionEndText(KWFileHandle&) { return {}; }
    const std::string& remoteShell() const { return remoteShell_; }
    void setRemoteShell(std::string shell) { remoteShell_ = std::move(shell); }

    // ---- Opening and probing (on the worker of operation 30)
    int loadHomeDirectory(std::string& errors) override;
    // 1 usable (errors may hold warnings), 4 aborted, 5 no session or a tool is missing,
    // 6 the login was refused.
    int remoteTest(std::string& errors);
    void findMeAGoodShell();
    int isSHCompatible(const std::string& shell);
    int checkTypeWorks();
    int isEightBitShell();
    int setSearchPath(const std::string* path);
    std::string findHomeDir();
    std::string findTempDir(const std::string& path);
    // A new directory only this user can enter, made with mktemp in `parent` on the host;
    // empty when none could be made.
    std::string makePrivateTmpDir(const std::string& parent);
    // A name no one can guess, for a directory made where the host has no mktemp.
    static std::string randomName();
    // Removes the opening's private directory with the probes' files.
    void removePrivateTmpDir();
    int findDirBlockSize(std::string& errors);
    std::string programPath(const std::string& path, const std::string& command);
    std::string pathForCommandByType(const std::string& command);
    std::string pathForCommandByWalkPath(const std::string& command);
    // Whether the path is of the type (0 any); nothing, with the reason, when the host did
    // not answer.
    std::optional<bool> testPath(const std::string& path, int type, KWFileHandle& handle, std::string* errors);
    int fileExistsAtPath(const std::string& path, int type, KWFileHandle& handle);
    int fileExistsAtPath(const std::string& path, int type = 0);
    void findremoteCompressProgram();
    std::string getLsFlags(const kw::PLArray& candidates);
    std::string dfTest(const kw::PLArray& candidates);
    int modifyDateTest();
    // 1 when touch, given `form`, sets the date of a file in `dir`; leaves nothing behind
    // in `dir` either way.
    int touchDateFormWorks(KWFileHandle& handle, const std::string& dir, const std::string& form);
    std::vector<std::string> getGroups();
    std::vector<std::string> getFileSystems();
    void allocateFileSystems();
    int fatalErrorForPath(const std::string& tool, std::string& errors);

    // ---- Probed values
    const std::string& lsPath() const { return lsPath_; }
    const std::string& lsFlags() const { return lsFlags_; }
    const std::string& linkFlag() const { return linkFlag_; }
    const std::string& uuencodePath() const { return uuencodePath_; }
    const std::string& uudecodePath() const { return uudecodePath_; }
    const std::string& cpPath() const { return cpPath_; }
    const std::string& chgrpPath() const { return chgrpPath_; }
    const std::string& chmodPath() const { return chmodPath_; }
    const std::string& dfCommand() const { return dfCommand_; }
    const std::string& shellSearchPath() const { return shellSearchPath_; }
    // A search path as typed: its plain absolute directories, each once.
    void setShellSearchPath(const std::string& path) { shellSearchPath_ = kw::cleanSearchPath(path, pathSeparators()); }
    void setLsFlags(std::string flags) { lsFlags_ = std::move(flags); }

    // The shell tools checked again for a shell the preferences name, on a session of the
    // pool; run on a worker, the answer applied on the main thread.
    struct ShellToolsCheck {
        std::string error;    // no session could be had
        std::string refused;  // why the shell is not taken; empty when it is
        std::string lsFlags;  // the ls flags that work now; empty when none answered
    };
    ShellToolsCheck checkShellTools(const std::string& shell);
    const std::string& compressPath() const { return compressPath_; }
    const std::string& uncompressPath() const { return uncompressPath_; }
    const std::string& localCompressPath() const { return localCompressPath_; }
    const std::string& localUncompressPath() const { return localUncompressPath_; }
    const std::string& archiveFlags() const { return archiveFlags_; }
    const std::string& unarchiveFlags() const { return unarchiveFlags_; }
    int typeWorks() const { return typeWorks_; }
    int eightBitClean() const { return eightBitClean_; }
    int usesCompress() const { return usesCompress_; }
    int usesLongDF() const { return usesLongDF_; }
    int modifyDateIndex() const { return modifyDateIndex_; }
    int ownerNameLength() const { return ownerNameLength_; }
    const std::vector<std::string>& fileSystems() const { return fileSystems_; }
    // Whether ls writes names escaped (GNU -b); otherwise listings carry the real names
    // after the ls output.
    bool lsEscapesNames() const { return lsEscapesNames_; }
    bool lsClassifies() const { return lsClassifies_; }
    // How listings are read: the flags ls runs with (-b: names escaped, -F: marks) and the
    // width of its owner column.
    void setLsStyle(const std::string& flags, int ownerNameLength);
    // The listing template for the probed ls, with or without changing directory.
    std::string listingTemplate(bool changeDirectory) const;

    // ---- Hooks
    int validateDirectory(KWFileRep* rep, const std::string& key, int op) override;
    int loadDirectory(KWFileRep* rep, const std::string& key, int op);
    int getFileSystemInfoFor(KWGenericRep* rep, const std::string& key) override;
    int getSizeInfoFor(const KWFileRepPtr& rep, const std::string& key) override;
    // Starts asking whether `rep` is still there.
    int checkExistence(const KWFileRepPtr& rep, const std::string& key);
    int runCommand(int op, const std::shared_ptr<KWRexecOperation>& operation, bool detach);
    // Transfers (KWRexecTransferHooks.cpp): each starts the planning phase on a worker; the
    // conclusions start the execution on the same operation.
    int remoteToLocal(const KWFileRepPtr& source, const KWFileRepPtr& target, int op, const std::string& key) override;
    int localToRemote(const KWFileRepPtr& source, const KWFileRepPtr& into, int op, const std::string& key) override;
    int remoteToRemoteStart(const KWFileRepPtr& source, const KWFileRepPtr& target, const std::string& key) override;
    int concludeRemoteToLocal(const std::shared_ptr<KWOperationObject>& op, int code) override;
    int concludeLocalToRemote(const std::shared_ptr<KWOperationObject>& op, int code) override;
    int concludeRemoteToRemote(const std::shared_ptr<KWOperationObject>& op, int code) override;
    // The file commands on this host (ShellFileHooks.cpp). A connection of this family that
    // has no command templates (FTP) carries none of them out.
    bool runsShellCommands() const { return commandTemplates() != nullptr; }
    int fileOp(int op, const KWFileRepPtr& target, const KWFileRepPtr& source, const std::string& key) override;
    int changeName(const KWFileRepPtr& rep, const std::string& newName, const std::string& key) override;
    int setGroup(const std::string& group, const KWFileRepPtr& rep, const std::string& key) override;
    int setPerms(int mode, const KWFileRepPtr& rep, int recursive, int changedFlag, int directories, int files,
                 const std::string& key) override;

    // ---- State
    // The connection's own keys; "Commands" and the local program paths are never taken
    // from a document, the remote programs, flags and search paths only as probing would
    // choose them (ShellSettings.h), and the user's own settings of them stand above.
    std::string setUserDict(const kw::PLDict& dict) override;
    std::optional<kw::PLDict> stateDict() const override;
    void deallocateHandle() override;

protected:
    // One logged-in session with its shell started, not yet prepared; the transport of the
    // protocol. `failure` says why there is none.
    virtual std::shared_ptr<KWFileHandle> openSession(std::string& errors, SessionFailure& failure);
    // Seconds the login's first line may take.
    virtual int loginTimeout() const { return 30; }
    // Why a session ended before its first line: appends the reason, answers its kind.
    virtual SessionFailure explainLoginFailure(KWFileHandle& handle, std::string& errors);
    void report(int index, const std::string& message) { reportProgress(index, message); }
    bool aborted() const { return loadStatus_ == 0; }
    // Removes the private directory, gives the probing session back and forgets it.
    void releaseProbeHandle();
    // Ends the probing session and forgets it.
    void closeProbeHandle();
    // The characters that separate the directories of a search path.
    std::string pathSeparators() const;
    // True, with the reason appended, once the probing session has died.
    bool probeSessionLost(std::string& errors);

    std::string uuencodePath_, uudecodePath_, cpPath_, cpFlags_, remoteShell_, lsPath_, lsFlags_, echoPath_;
    std::string chgrpPath_, chmodPath_, linkFlag_, dfCommand_, shellSearchPath_;
    std::string compressPath_, uncompressPath_, localCompressPath_, localUncompressPath_;
    std::string archiveFlags_ = "cf", unarchiveFlags_ = "xf";
    int typeWorks_ = 0, eightBitClean_ = 0, usesCompress_ = 0, usesLongDF_ = 0, modifyDateIndex_ = 0;
    int ownerNameLength_ = 0;
    bool lsEscapesNames_ = false, lsClassifies_ = false;
    std::vector<std::string> fileSystems_;
    std::vector<std::string> groupNames_;
    std::string exitData_;
    std::string privateTmpDir_;  // while the connection opens; opening worker only
    std::shared_ptr<KWFileHandle> handle_;  // the probing session; set under probeLock_
    std::vector<std::shared_ptr<KWFileHandle>> starting_;  // sessions logging in; under probeLock_
    std::string probeFailure_;  // what the probing session's last command met; opening worker only
    mutable std::mutex probeLock_;
    std::atomic<SessionFailure> lastFailure_{SessionFailure::None};
};
