// The base of operation objects: one operation of one connection, run on a worker thread,
// with its progress, its error text, its connection handles and the transfer walk.
#pragma once

#include "engine/KWFileHandle.h"
#include "engine/KWFileTransfer.h"
#include "model/KWFileRep.h"
#include "model/KWOperationObject.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <sys/types.h>
#include <vector>

class KWFileSystemRep;

// A file moved aside before it is replaced: where it went, or the failure to move it.
struct KWBackupResult {
    bool failed = false;
    std::optional<std::string> path;
};

class KWConnection : public KWOperationObject, public std::enable_shared_from_this<KWConnection> {
public:
    KWConnection();
    ~KWConnection() override;

    // A new operation object of class T for `key`, registered with the process cell of that
    // key. Creation is serialised by a class-wide lock.
    template <class T, class... Args>
    static std::shared_ptr<T> newConnectionForKey(const std::string& key, KWFileSystemRep* connection, Args&&... args) {
        std::lock_guard lock(creationLock());
        auto op = std::make_shared<T>(std::forward<Args>(args)...);
        op->connectionKey_ = key;
        op->connectionObject_ = connection;
        op->registerWithCell();
        return op;
    }

    // ---- Fields
    const std::string& connectionKey() const { return connectionKey_; }
    std::atomic<int>& connStatus() { return connStatus_; }
    bool isRunning() const { return connStatus_.load() == 1; }
    int op() const { return op_; }
    void setOp(int op) { op_ = op; }
    int perms() const { return perms_; }
    void setPerms(int p) { perms_ = p; }
    int mode() const { return mode_; }
    void setMode(int m) { mode_ = m; }
    int changedFlag() const { return changedFlag_; }
    void setChangedFlag(int f) { changedFlag_ = f; }
    int recursiveFlag() const { return recursiveFlag_; }
    void setRecursiveFlag(int f) { recursiveFlag_ = f; }
    int directoryFlag() const { return directoryFlag_; }
    void setDirectoryFlag(int f) { directoryFlag_ = f; }
    int fileFlag() const { return fileFlag_; }
    void setFileFlag(int f) { fileFlag_ = f; }
    const KWFileRepPtr& srcRep() const { return srcRep_; }
    void setSrcRep(KWFileRepPtr r) { srcRep_ = std::move(r); }
    const KWFileRepPtr& targetRep() const { return targetRep_; }
    void setTargetRep(KWFileRepPtr r) { targetRep_ = std::move(r); }
    const std::string& groupName() const { return groupName_; }
    void setGroupName(std::string g) { groupName_ = std::move(g); }
    const std::string& targetDir() const { return targetDir_; }
    void setTargetDir(std::string d) { targetDir_ = std::move(d); }
    const std::string& srcDir() const { return srcDir_; }
    void setSrcDir(std::string d) { srcDir_ = std::move(d); }
    KWFileSystemRep* connectionObject() const { return connectionObject_; }
    void setConnectionObject(KWFileSystemRep* c) { connectionObject_ = c; }
    KWFileSystemRep* srcConnectionObject() const { return srcConnectionObject_; }
    void setSrcConnectionObject(KWFileSystemRep* c) { srcConnectionObject_ = c; }
    const std::vector<KWFileRepPtr>& srcFileReps() const { return srcFileReps_; }
    void setSrcFileReps(std::vector<KWFileRepPtr> reps) { srcFileReps_ = std::move(reps); }
    const std::string& srcList() const { return srcList_; }
    void setSrcList(std::string s) { srcList_ = std::move(s); }
    int errorCount() const { return errorCount_; }
    // A transfer of one item under a new name at the target (empty: its own name).
    const std::string& targetNewName() const { return targetNewName_; }
    void setTargetNewName(std::string name) { targetNewName_ = std::move(name); }
    // The name `rep` gets at the target.
    std::string targetNameFor(const KWFileRep& rep) const;
    std::vector<std::shared_ptr<KWFileTransfer>>& transferObjects() { return transferObjects_; }
    double totalTransferSize() const { return totalTransferSize_; }
    double transferSize() const { return transferSize_; }
    void setTransferSize(double s) { transferSize_ = s; }
    // The handles are changed by the operation's own thread only; an abort reads them from
    // the main thread, so changes take the handle lock.
    const std::shared_ptr<KWFileHandle>& srcHandle() const { return srcHandle_; }
    void setSrcHandle(std::shared_ptr<KWFileHandle> h);
    const std::shared_ptr<KWFileHandle>& targetHandle() const { return targetHandle_; }
    void setTargetHandle(std::shared_ptr<KWFileHandle> h);

    // The collected error text; only the operation's own thread changes it.
    const std::string& errorString() const { return errorString_; }
    std::string& mutableErrorString() { return errorString_; }

    // ---- Progress (under the global lock)
    // A total below 0 or a percent below 0 leaves the previous value; no text leaves the text.
    void reportProgress(int index, double total, int percent, const std::string* text);
    void reportProgress(int index, const std::string& message);
    // The speed of the transfer under way, in bytes a second; gone with the next message
    // of another kind.
    void reportRate(double bytesPerSecond);
    KWProgress progress() const override;

    // Text a remote command printed: answers 1 (no error) or 2 (added to the error text).
    int appendErrorStringWithString(const std::string& text);
    int appendErrorStringWithData(const std::string& bytes);

    // ---- Handles
    // 1 with a target handle, 4 when aborted while waiting, 6 when none can be had.
    int allocateHandle();
    // A handle of `doc` as the source or the target handle, waiting while every one of its
    // connections is lent: 1, 4 when aborted while waiting, 6 when none can be had.
    int awaitHandle(KWFileSystemRep* doc, bool source);
    void releaseHandle();
    void deallocateHandle() override;
    void reallyDeallocateHandle() override;
    // Seconds between attempts while every connection is lent; tests shorten it.
    static void setAllocationRetryInterval(double seconds);

    // Runs on the worker; the base has nothing to do.
    int executeThreadCommand(const std::string& key, int op, KWData& returnObject) override;

    // ---- Per-file steps of the protocols (the base fails them)
    virtual int synchronousValidate(const KWFileRepPtr& rep, int chaseLinks, int needCD);
    virtual int cdToDir(const std::string& path, const std::shared_ptr<KWFileHandle>& handle);
    virtual int setPremissions(int perms, const KWFileRepPtr& rep);
    virtual int transferLocalToRemote(const KWFileRepPtr& rep, double size, int isNewEmpty);
    virtual int transferRemoteToLocal(const KWFileRepPtr& rep);
    virtual int transferRemoteToRemote(const KWFileRepPtr& rep);
    virtual int copyRep(const KWFileRepPtr& rep, const std::string& newName);
    virtual int removeRep(const KWFileRepPtr& rep, const std::shared_ptr<KWFileHandle>& handle);
    virtual int makeRemoteDirectory(const std::string& path);
    // Whether a copy in the way can be continued from its end (offered as "Resume").
    virtual bool canResume() const { return false; }
    void preTransferFinished() override {}
    virtual void updateErrorString() {}

    // ---- The walk
    // Plans a transfer, or runs a recursive one-host operation, over `srcRep`.
    int recursiveOp(int op, const std::shared_ptr<KWFileHandle>& handle);
    int recursiveOp(int op, const KWFileRepPtr& rep, const std::string* newName,
                    const std::shared_ptr<KWFileHandle>& handle);
    // Questions about existing names and attributes before execution; on the main thread.
    int assembleFinalTransferObjects(int op) override;
    int checkFileAttribs(KWFileTransfer& record);
    int executeFileTransfer();
    int recursiveFileTransfer(KWFileTransfer& record);
    // Replacing files on the local disk: the backup is the old file moved aside.
    virtual KWBackupResult backupFileTransfer(KWFileTransfer& record);
    virtual int removeBackupFile(const std::optional<std::string>& path);
    virtual int restoreBackup(const std::optional<std::string>& path, const KWFileRepPtr& rep);
    virtual int createSymbolicLinkFor(const KWFileRepPtr& rep);
    // Notes a file, link or directory the transfer made on the local disk: a failed item
    // takes away what its transfer made and nothing another program put there meanwhile.
    void madeLocally(const std::string& path);
    // Removes what the item's transfer made at or below `target`, deepest first; a directory
    // only when nothing else is left in it.
    void removeWhatWasMade(const std::string& target);
    // After a move's item arrived whole: removes it at the source (local sources here).
    virtual int removeTransferredSource(const KWFileRepPtr& rep);

    // The mode an upload gives the file it writes from `local`, whose own mode is
    // `localMode`: a save back keeps the mode of the remote file it replaces, since the
    // local copy's mode is only the user's private one.
    int uploadMode(const KWFileRep& local, int localMode) const;

    // Asks the user through the process panel, from the worker; answers the button (1-4).
    int warning(const std::string& message, const std::string& b1, const std::string& b2 = {},
                const std::string& b3 = {}, const std::string& b4 = {}, int* repeat = nullptr);

protected:
    // The abort's flag and progress, without touching the handles.
    void flagAborted();
    // The separator of the operation's own connection.
    char separator() const;
    // Loads a directory's children before the walk enters it.
    int loadForWalk(const KWFileRepPtr& rep, int op);

    std::string connectionKey_;
    std::atomic<int> connStatus_{1};
    int op_ = 0, perms_ = 0, mode_ = 0, changedFlag_ = 0;
    int errorCount_ = 0;
    int recursiveFlag_ = 0, directoryFlag_ = 0, fileFlag_ = 0;
    int needsCloseOnCancel_ = 1;
    std::shared_ptr<KWFileHandle> srcHandle_, targetHandle_;
    KWFileRepPtr srcRep_, targetRep_;
    std::string errorString_;
    std::string groupName_;
    std::string targetDir_, srcDir_;
    double totalTransferSize_ = 0, transferSize_ = 0;
    KWFileSystemRep* connectionObject_ = nullptr;
    KWFileSystemRep* srcConnectionObject_ = nullptr;
    std::vector<std::shared_ptr<KWFileTransfer>> transferObjects_;
    KWFileTransfer* currentTransfer_ = nullptr;
    int repeatLinkOp_ = 0, repeatUnrOp_ = 0;
    // The file being transferred is to resume the copy in its place (its plan is Resume).
    bool resuming_ = false;
    std::vector<KWFileRepPtr> srcFileReps_;
    std::string srcList_;
    std::string targetNewName_;

private:
    static std::mutex& creationLock();
    void registerWithCell();

    // Progress, under the global lock.
    int opMSGInd_ = KWProgressNothing;
    int percentArg_ = -1;
    double totalArg_ = -1.0;
    double rateArg_ = -1.0;
    std::string stringArg_;
    std::mutex handleMutex_;
    // Directories entered by the walk, against loops.
    std::set<const KWFileRep*> walkVisited_;
    int walkDepth_ = 0;
    // What the item under way made on the local disk, in the order it was made.
    struct LocalItem {
        std::string path;
        dev_t device;
        ino_t inode;
        bool directory;
    };
    std::vector<LocalItem> madeLocally_;
};
