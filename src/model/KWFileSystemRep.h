// The per-connection document: the connection's tree of reps, its settings and command
// configuration, names and encodings, users and groups, temporary files, viewers, running
// operations, and the opening and closing of the connection.
#pragma once

#include "model/KWEncodings.h"
#include "model/KWFileRep.h"
#include "model/KWOpInfo.h"
#include "model/KWOperationObject.h"
#include "platform/PropertyList.h"
#include "platform/RunLoop.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class KWFSInfo;
class KWFileHandle;
class KWMultipleRep;
class KWProcessCell;
class KWViewer;

class KWFileSystemRep : public KWOpTarget,
                        public KWOperationObject,
                        public std::enable_shared_from_this<KWFileSystemRep> {
public:
    KWFileSystemRep();
    ~KWFileSystemRep() override;
    KWFileSystemRep(const KWFileSystemRep&) = delete;
    KWFileSystemRep& operator=(const KWFileSystemRep&) = delete;

    // Unique for the life of the process; used in notification names.
    uint64_t identity() const { return identity_; }

    // ---- Class-level choices of each protocol
    virtual std::string protocolName() const { return {}; }
    virtual std::string titlePrefix() const { return {}; }
    virtual std::string titlePostfix() const { return {}; }
    virtual bool isLocal() const { return false; }
    virtual bool hasPermissions() const { return true; }
    virtual bool shouldReleaseIfClosed() const { return true; }
    // Transfers between two remote connections need equal styles.
    virtual int transferStyle() const { return 1; }
    virtual void reinitFileSystem() {}
    virtual void invalidateModifiedReps(const std::vector<KWFileRepPtr>& reps) { (void)reps; }
    virtual int checkLinkFor(KWFileRep* rep) { (void)rep; return 0; }
    // The classes of the reps this protocol makes.
    virtual KWFileRepPtr newDirectoryRep(int type, const std::string& name);
    virtual KWFileRepPtr newFileRep(int type, const std::string& name);
    virtual std::shared_ptr<KWMultipleRep> newMultipleRep(const std::vector<KWFileRepPtr>& reps);

    // ---- Configuration
    // The shell command templates by operating-system name, with a "DEFAULT" entry; none
    // for protocols without templates.
    virtual const kw::PLDict* commandTemplates() const { return nullptr; }
    kw::PLDict dictForOS(const std::string& osName) const;
    void resetConfigDict();
    const kw::PLDict& configDict() const { return configDict_; }
    void setConfigDict(kw::PLDict dict);
    std::string valueForConfigKey(const std::string& key) const;
    const kw::PLValue* configValue(const std::string& key) const;
    const kw::PLDict* dictForCommand(const std::string& command) const;
    std::string valueForCommandKey(const std::string& key, const std::string& command) const;
    const std::string& promptSequence() const;
    // The local programs, found on the search path.
    static std::string defaultLocalCompressPath();
    static std::string defaultLocalUncompressPath();
    static std::string defaultLocalArchiverPath();

    // ---- Names and encodings
    // Every name in the tree is the host's bytes, and every command is built from them; these
    // turn them into text for a person and what a person types into such bytes.
    unsigned characterEncoding() const { return characterEncoding_; }
    void setCharacterEncoding(unsigned encoding) { characterEncoding_ = encoding ? encoding : KWEncodingLatin1; }
    // Text a person typed (a new name, a group, a path) as bytes in the connection's encoding;
    // nothing when a character cannot be written in it (the text is then refused, never sent
    // altered). Bytes kept escaped as U+DC00 plus the byte go as those bytes.
    std::optional<std::string> convertStringToExternalEncoding(const std::string& text) const;
    // The same for text a person just typed; when it cannot be written, an alert says so.
    std::optional<std::string> externalBytesForTyped(const std::string& text) const;
    // The host's bytes (a name, a path, an answer) as a person reads them, decoded in the
    // connection's encoding; what does not decode is shown with replacement marks.
    std::string displayStringFor(std::string_view bytes) const;
    // The host's bytes decoded, with each byte that does not decode kept as U+DC00 plus the
    // byte, so that convertStringToExternalEncoding gives back the very bytes.
    std::string escapedStringFor(std::string_view bytes) const;

    // ---- Separator
    const std::string& separatorString() const { return separatorString_; }
    char separatorChar() const { return separatorChar_; }
    void setSeparatorChar(char c);

    // Compared by findDocWithID; nothing assigns it.
    const std::string& documentID() const { return documentID_; }
    void setDocumentID(std::string id) { documentID_ = std::move(id); }

    // ---- Login and users
    const std::string& remoteHostName() const { return remoteHostName_; }
    void setRemoteHostName(std::string name) { remoteHostName_ = std::move(name); }
    // The host as the connection's document and saved password are named after it.
    virtual std::string connectionHostName() const { return remoteHostName_; }
    const std::string& remoteUserName() const { return remoteUserName_; }
    void setRemoteUserName(std::string name) { remoteUserName_ = std::move(name); }
    const std::string& remotePassword() const { return remotePassword_; }
    void setRemotePassword(std::string password) { remotePassword_ = std::move(password); }
    unsigned isAnonymous() const { return isAnonymous_; }
    void setIsAnonymous(unsigned a) { isAnonymous_ = a; }
    const std::vector<int>& groups() const { return groups_; }
    void setGroups(std::vector<int> ids);
    virtual const std::vector<std::string>& namedGroups();
    virtual std::string groupNameForID(int id) { (void)id; return {}; }
    virtual std::string userNameForID(int id) { (void)id; return {}; }

    // ---- Settings
    unsigned blockSize() const { return blockSize_; }
    void setBlockSize(unsigned s) { blockSize_ = s; }
    unsigned dirBlockSize() const { return dirBlockSize_; }
    void setDirBlockSize(unsigned s) { dirBlockSize_ = s; }
    const std::string& homePath() const { return homePath_; }
    void setHomePath(std::string path) { homePath_ = std::move(path); }
    const std::string& tmpDir() const { return tmpDir_; }
    void setTmpDir(std::string dir) { tmpDir_ = std::move(dir); }
    int autoOpen() const { return autoOpen_; }
    void setAutoOpen(int v) { autoOpen_ = v; }
    int invalidatesAllFiles() const { return invalidatesAllFiles_; }
    void setInvalidatesAllFiles(int v) { invalidatesAllFiles_ = v; }
    int memorySave() const { return memorySave_; }
    void setMemorySave(int v) { memorySave_ = v; }
    int homeOnly() const { return homeOnly_; }
    void setHomeOnly(int v) { homeOnly_ = v; }
    int monitoresDocs() const { return monitoresDocs_; }
    void setMonitoresDocs(int v) { monitoresDocs_ = v; }
    int isEditing() const { return isEditing_; }
    void setIsEditing(int v) { isEditing_ = v; }
    int chaseLinks() const { return chaseLinks_; }
    void setChaseLinks(int v) { chaseLinks_ = v; }
    int savesPassword() const { return savesPassword_; }
    void setSavesPassword(int v) { savesPassword_ = v; }
    int commandEcho() const { return commandEcho_; }
    void setCommandEcho(int v) { commandEcho_ = v; }
    int invalidationTime() const { return invalidationTime_; }
    void setInvalidationTime(int minutes);
    bool hasInvalidationTimer() const { return invalidationTimer_ && invalidationTimer_->isValid(); }
    // 1 while the connection may work; 0 once its opening was aborted. Read by workers.
    std::atomic<int>& loadStatus() { return loadStatus_; }
    const kw::PLDict& userDict() const { return userDict_; }
    kw::PLDict& fsDict() { return fsDict_; }
    std::map<int, std::string>& resolvedUserNames() { return resolvedUserNames_; }
    std::map<int, std::string>& resolvedGroupNames() { return resolvedGroupNames_; }

    // ---- Tree
    const KWFileRepPtr& rootRep() const { return rootRep_; }
    void setRootRep(KWFileRepPtr rep) { rootRep_ = std::move(rep); }
    const KWFileRepPtr& homeDirectoryRep() const { return homeDirectoryRep_; }
    void setHomeDirectoryRep(KWFileRepPtr rep);
    // The directory rep for a full path, making the missing ones as unloaded directories.
    virtual KWFileRepPtr directoryForPath(const std::string& path);
    KWFileRepPtr existingDirectoryForPath(const std::string& path) const;
    virtual bool isRootPath(const std::string& path) const { return path == separatorString_; }
    KWFileRepPtr repFromDict(const kw::PLDict& state);
    KWFileRepPtr viewerRootRep() const { return homeOnly_ ? homeDirectoryRep_ : rootRep_; }
    void validateParentsOfHome();

    // ---- Viewers
    void addViewer(const std::shared_ptr<KWViewer>& viewer);
    void removeViewer(const KWViewer* viewer);
    std::shared_ptr<KWViewer> mainViewer() const;
    const std::vector<std::shared_ptr<KWViewer>>& displayList() const { return displayList_; }
    void updateDisplaysFor(KWFileRep* rep);
    virtual void updateViewers();
    void displayAvailSpace();
    void displayMessage();
    std::string operationsMessage() const;
    std::vector<KWFileRepPtr> repsToCheckModified();
    // Moves `observer` from the status notification of `oldRep` to that of `rep`.
    void registerObserver(const void* observer, const KWFileRep* rep, std::function<void()> handler,
                          const KWFileRep* oldRep);

    // ---- File-system information
    void addFSInfo(const std::shared_ptr<KWFSInfo>& info);
    void removeFSInfo(const KWFSInfo* info);
    void invalidateFSInfo();
    const std::vector<std::shared_ptr<KWFSInfo>>& fsInfoObjects() const { return fsInfoObjects_; }
    std::string fsInfoNotificationName() const;

    // ---- Running operations
    void addOpCell(const std::shared_ptr<KWProcessCell>& cell);
    void removeOpCell(const KWProcessCell* cell);
    virtual int numOps() const { return static_cast<int>(currentOps_.size()); }
    bool canInvalidate() const { return canInvalidate_; }

    // ---- The opening operation (30), run on a worker
    int executeThreadCommand(const std::string& key, int op, KWData& returnObject) override;
    KWProgress progress() const override;
    void deallocateHandle() override { loadStatus_ = 0; }
    void operationFinished(const std::string& key, const KWData& data, int retCode) override;
    // Called from workers.
    void reportProgress(int index, const std::string& message);
    // Applies the saved state and opens the viewers; answers 0 when there is no home yet.
    virtual int loadFromDict(const kw::PLDict& dict);

    // ---- KWOpTarget
    std::string fullPath() const override { return {}; }
    std::string description() const override { return remoteHostName_; }
    KWFileSystemRep* owningDocument() const override { return const_cast<KWFileSystemRep*>(this); }
    bool isFileSystemDocument() const override { return true; }

    // ---- State
    // The state saved in the connection document; nothing before the home directory is known.
    virtual std::optional<kw::PLDict> stateDict() const;
    // The password as the connection document may hold it: anonymous logins keep their
    // e-mail address; others are stored elsewhere (the keyring) by the protocols.
    virtual std::optional<std::string> passwordForState() const;
    virtual void saveState();
    std::string documentFilePath() const;
    // Where the keyring keeps this connection's password.
    std::string keyringKey() const;
    // Takes a connection document's contents; answers an error text, empty when fine.
    virtual std::string setUserDict(const kw::PLDict& dict);
    virtual void loadDictValues(const kw::PLDict& dict);

    // ---- Temporary local files of this connection
    void removeTempFile(const std::string& path);
    const std::vector<std::string>& tempFiles() const { return tempFiles_; }
    void removeTempFiles();

    // ---- Hooks carried out by each protocol; 0: the work was not started (nothing to do, or
    // the user stopped it). What a protocol does not carry out ends at once as a failure.
    virtual int loadHomeDirectory(std::string& errors) { (void)errors; return 0; }
    virtual int validateDirectory(KWFileRep* rep, const std::string& key, int op);
    virtual int getFileSystemInfoFor(KWGenericRep* rep, const std::string& key);
    virtual int fileOp(int op, const KWFileRepPtr& target, const KWFileRepPtr& source, const std::string& key);
    virtual int changeName(const KWFileRepPtr& rep, const std::string& newName, const std::string& key);
    virtual int setGroup(const std::string& group, const KWFileRepPtr& rep, const std::string& key);
    virtual int setPerms(int mode, const KWFileRepPtr& rep, int recursive, int changedFlag, int directories,
                         int files, const std::string& key);
    virtual int getSizeInfoFor(const KWFileRepPtr& rep, const std::string& key);
    virtual int localToRemote(const KWFileRepPtr& source, const KWFileRepPtr& into, int op, const std::string& key);
    virtual int remoteToLocal(const KWFileRepPtr& source, const KWFileRepPtr& target, int op, const std::string& key);
    virtual int remoteToRemoteStart(const KWFileRepPtr& source, const KWFileRepPtr& target, const std::string& key);
    virtual int concludeLocalToRemote(const std::shared_ptr<KWOperationObject>& op, int code);
    virtual int concludeRemoteToLocal(const std::shared_ptr<KWOperationObject>& op, int code);
    virtual int concludeRemoteToRemote(const std::shared_ptr<KWOperationObject>& op, int code);

    // The reason an operation of the code fails on a protocol that does not carry it out.
    static std::string notSupportedText(int op);

    // Copies the remote `rep` into the Local File Viewer's directory at `localDirectory`
    // (operation 44, for a local application to open); answers the started hook's code, 0
    // when nothing started.
    int openRemoteDocument(const KWFileRepPtr& rep, const std::string& localDirectory, const std::string& key);

    // Starts a transfer of `source` into `target` (this document's); answers the started
    // hook's code, 0 when nothing started.
    int remoteCopyRep(const KWFileRepPtr& source, const KWFileRepPtr& target, int mode, int op, const std::string& key);

    // ---- Connection handles (remote protocols pool them)
    virtual std::shared_ptr<KWFileHandle> getFileHandle(std::string& errors) { (void)errors; return nullptr; }
    virtual void handleReleased(const std::shared_ptr<KWFileHandle>& handle) { (void)handle; }
    virtual int maxConnections() const { return 1; }

    // ---- Timers and closing
    virtual void restartTimer();
    virtual void invalidateCaches();
    virtual void closeConnection();
    bool isClosing() const { return closing_; }
    // Posted on the private notification center, with the document as its object, when the
    // connection starts closing.
    static constexpr const char* kWillCloseNotification = "KWFileSystemWillClose";

protected:
    // Ends the operation of `key` as a failure, "not supported by this connection"; 1 once
    // it ended, 0 when there is no such operation.
    int notSupported(const std::string& key);
    // The directory walk alone: nothing when a component is missing.
    KWFileRepPtr walkToDirectory(const std::string& path) const;
    void stopTimers();
    void closeLoop();
    void loadFsInfo();

    std::string separatorString_ = "/";
    char separatorChar_ = '/';
    kw::PLDict configDict_;
    kw::PLDict fsDict_;
    std::map<int, std::string> resolvedUserNames_, resolvedGroupNames_;
    std::vector<std::shared_ptr<KWViewer>> displayList_;
    std::vector<std::shared_ptr<KWFSInfo>> fsInfoObjects_;
    KWFileRepPtr homeDirectoryRep_;
    KWFileRepPtr rootRep_;
    std::vector<int> groups_;
    std::vector<std::string> namedGroups_;
    bool namedGroupsBuilt_ = false;
    unsigned isAnonymous_ = 0;
    unsigned blockSize_ = 1024, dirBlockSize_ = 1024;
    std::vector<std::shared_ptr<KWProcessCell>> currentOps_;
    std::string homePath_, tmpDir_;
    std::string remoteHostName_, remoteUserName_, remotePassword_;
    std::string documentID_;
    int autoOpen_ = 0, invalidatesAllFiles_ = 0, memorySave_ = 0, homeOnly_ = 0;
    bool canInvalidate_ = true;
    int monitoresDocs_ = 1, isEditing_ = 0, chaseLinks_ = 0, savesPassword_ = 0;
    std::atomic<int> commandEcho_{0};  // set by the worker of a new session, read by every command
    std::atomic<int> loadStatus_{1};
    int invalidationTime_ = 0;
    std::unique_ptr<kw::Timer> invalidationTimer_;
    kw::PLDict userDict_;
    unsigned characterEncoding_ = KWEncodingUTF8;
    std::vector<std::string> tempFiles_;
    std::unique_ptr<kw::Timer> removeFileTimer_;
    std::string promptSequence_;  // of configDict_
    std::string stringArg_;  // under the global lock
    int opMSGInd_ = KWProgressNothing;      // under the global lock
    bool closing_ = false;
    mutable bool passwordAlertShown_ = false;

private:
    const uint64_t identity_;
};
