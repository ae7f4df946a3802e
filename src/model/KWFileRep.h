// One file, directory, link, device or machine of one connection.
#pragma once

#include "model/KWGenericRep.h"
#include "platform/PropertyList.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

class KWFSInfo;
class KWFileRep;
class KWProcessCell;
class KWViewer;

using KWFileRepPtr = std::shared_ptr<KWFileRep>;
using KWDate = std::optional<std::chrono::system_clock::time_point>;
using KWChildMap = std::unordered_map<std::string, KWFileRepPtr>;

// File-type codes.
enum KWFileType : int {
    KWTypeUnknownLink = -1,
    KWTypeSocket = -5,
    KWTypeUnknownSpecial = -6,
    KWTypeDevice = -8,
    KWTypeDirectory = 1,
    KWTypeHome = 2,
    KWTypeMachine = 3,
    KWTypeLinkToDirectory = 4,
    KWTypeUnreadableDirectory = 6,
    KWTypeCDROM = 11,
    KWTypeRemovable = 12,
    KWTypeHardDisk = 13,
    KWTypeNetworkMount = 14,
    KWTypeFloppy = 15,
    KWTypeNTFS = 16,
    KWTypeFAT = 17,
    KWTypeFile = 100,
    KWTypeExecutable = 107,
    KWTypeScript = 108,
    KWTypeLinkToFile = 111,
    KWTypeMultiple = 200,
};

// What validateExistence answers while the host is being asked.
constexpr int KWExistenceChecking = -1;

// Status codes.
enum KWRepStatus : int {
    KWStatusNew = 0,
    KWStatusValid = 1,
    KWStatusLoadedWithErrors = 2,
    KWStatusHomeAncestor = 4,
    KWStatusLoadingInfo = 9,
    KWStatusLoading = 17,
    KWStatusInvalid = -1,
    KWStatusUnreadable = -2,
    KWStatusMissing = -3,
    KWStatusFailed = -4,
    KWStatusDeleted = -5,
};

class KWFileRep : public KWGenericRep {
public:
    // A new rep with status -1 (set without notification) and size 0, not in any directory.
    static KWFileRepPtr newWithType(int type, std::string name, KWFileSystemRep* fs);
    ~KWFileRep() override;

    KWFileRepPtr self() { return std::static_pointer_cast<KWFileRep>(shared_from_this()); }

    // ---- Fields
    virtual KWFileRep* parent() const { return parent_; }
    void setParent(KWFileRep* p) { parent_ = p; }
    // The host's bytes, as listed; so are the owner, the group and the link target.
    const std::string& filename() const { return filename_; }
    void setFilename(std::string name);
    const std::string& fileOwner() const { return fileOwner_; }
    void setFileOwner(std::string owner);
    const std::string& fileGroup() const { return fileGroup_; }
    void setFileGroup(std::string group);
    const std::string& linkTo() const { return linkTo_; }
    void setLinkTo(std::string target) { linkTo_ = std::move(target); }
    // The kind of what a link points to (KWTypeDirectory, KWTypeFile, KWTypeDevice,
    // KWTypeUnknownSpecial, KWTypeSocket); 0 while not known, and for a link that leads nowhere.
    int linkTargetType() const { return linkTargetType_; }
    void setLinkTargetType(int type) { linkTargetType_ = type; }
    const KWDate& creationDate() const { return creationDate_; }
    void setCreationDate(KWDate d);
    const KWDate& modifyDate() const { return modifyDate_; }
    void setModifyDate(KWDate d);
    const std::shared_ptr<KWFSInfo>& fsInfo() const { return fsInfo_; }
    void setFsInfo(std::shared_ptr<KWFSInfo> info);
    int fileType() const { return fileType_; }
    void setFileType(int t) { fileType_ = t; }
    int filePackage() const { return filePackage_; }
    void setFilePackage(int p) { filePackage_ = p; }
    int permissions() const { return permissions_; }
    void setPermissions(int p) { permissions_ = p; }
    int animationState() const { return animationState_; }
    void setAnimationState(int s) { animationState_ = s; }
    int isUpperAscii() const { return isUpperAscii_; }
    void setIsUpperAscii(int u) { isUpperAscii_ = u; }
    int isForeign() const { return isForeign_; }
    void setIsForeign(int f) { isForeign_ = f; }
    double fSize() const { return fSize_; }
    void setFSize(double s) { fSize_ = s; }

    // ---- Kinds
    bool isFile() const { return fileType() > 99; }
    virtual bool isDirectory() const { return fileType() >= 1 && fileType() <= 99; }
    bool isSpecial() const { return fileType() < 0; }
    bool isUnknownLink() const { return fileType() == KWTypeUnknownLink; }
    bool isLink() const { return isUnknownLink() || !linkTo_.empty(); }
    bool isRemovable() const { int t = fileType(); return t == 11 || t == 12 || t == 15; }
    bool isFilePackage() const { return filePackage_ > 0; }
    virtual bool isLocal() const { return false; }
    virtual bool isMultiple() const { return false; }
    virtual int fileCount() const { return 1; }
    virtual std::string errorMessage() const { return {}; }
    // What the process panel and messages call the rep: its shown name.
    std::string description() const override { return displayName(); }

    // ---- Status
    bool isValid() const { return repStatus() > -2; }
    bool isDeleted() const { return repStatus() == KWStatusDeleted; }
    bool isRoot() const;
    virtual bool isLoadable() const;
    virtual void setRepStatus(int status, bool notify = true);
    // Answers whether the rep may be pruned by its parent.
    bool recursiveStatus(int status, bool needPruning, bool notify);
    virtual void invalidateStatus();
    void setFailureStatus(const std::string& errorText);
    // The status an error text gives the rep (unreadable, deleted), or 0 when it gives none.
    virtual int errorStatusForString(const std::string& text) const;
    std::vector<std::string> nonexistStrings() const override { return {"no such file", "not found"}; }
    std::vector<std::string> unreadableStrings() const override { return {"unreadable", "denied"}; }
    // Advances the loading animation while the status is 17.
    void animateIcon();
    // Removes this rep and its children from the connection's view of things.
    virtual void deleteSelf();

    // Starts loading a directory whose status is -1; answers 1 for a file, 0 when a load
    // was started or none was needed.
    virtual int validate();
    // Loads the contents now, on the calling (main) thread, where the protocol can; answers
    // whether the rep is then valid.
    virtual int validateNow(bool notify) { (void)notify; return repStatus() == KWStatusValid; }
    // Reads the contents on the calling thread, a worker, and answers what applies them on
    // the main thread (with or without notifying); none where only validateNow reads.
    virtual std::function<void(bool notify)> readContents() { return {}; }

    // ---- Operations the user starts on a rep, and their completion
    // Renames to `newName`, the host's bytes (what a person typed goes through the
    // document's convertStringToExternalEncoding first); answers 0 when refused or nothing
    // was started.
    int changeNameTo(const std::string& newName);
    // The group's name as the host's bytes, as for a new name.
    void setGroup(const std::string& group);
    virtual int setPerms(int mode, int recursive, int changedFlag, int directories, int files);
    virtual void getSizeInfo();
    // Whether the file still exists on its host: 1 a directory, 100 a file, 0 absent or
    // unknown; KWExistenceChecking while the host is asked in the background, whose answer
    // then comes to existenceChecked.
    virtual int validateExistence() { return 0; }
    // The host's answer: an entry that is gone leaves its directory, a directory found to be
    // a file becomes one, and the viewers showing its directory show the change.
    void existenceChecked(int answer);
    void reloadSelf();
    void invalidateFSInfo();
    std::optional<std::string> availSpace();
    // A file command (delete, move, copy, link, new folder ...) with this rep as its target.
    // A new folder or file (19, 36) gets `name` when one is given, else a free "NewFolder" or
    // "NewFile" name. A move, copy or link (13, 14, 15) of one source gets `name` as its new
    // name here (the operation's `newName`); a protocol that cannot give it one must refuse.
    virtual void fileOp(int code, const KWFileRepPtr& source, const std::shared_ptr<KWViewer>& viewer = nullptr,
                        const std::string& name = {});
    KWFileRepPtr setupForFileOp(int code, const KWFileRepPtr& source, const std::string& name = {});
    static std::string newNameForBase(const std::string& base, const KWFileRep& dir);
    // "CopyOf" put in front of the name until the parent has no child of that name. The tree
    // only suggests it: whoever makes the copy takes the next one while the disk has it.
    std::string duplicateName();
    // The name tried after `name` when that one is taken.
    static std::string nextDuplicateName(const std::string& name);
    // The reps an operation acts on; nothing when the user stopped it.
    virtual std::optional<std::vector<KWFileRepPtr>> assembleFilesForOp(int code, KWFileRep* target, const std::string& key);
    std::optional<std::vector<std::string>> assembleFileNamesForOp(int code, KWFileRep* target, const std::string& key);
    // Opens the file in an application; answers whether one was started. A remote file is
    // handed, once checked, to the document opener (the local editing of remote files).
    virtual int openDocument();
    // What opens a remote file or selection in a local application, `monitor` set when its
    // changes are to be saved back; answers whether the opening started.
    using DocumentOpener = std::function<bool(const KWFileRepPtr& rep, int monitor)>;
    static void setDocumentOpener(DocumentOpener opener);
    // Local files dropped from outside the program, copied into this rep (or, for a
    // save-back, sent into its directory; `whenEnded` then runs, told whether it succeeded).
    void copyLocalPath(const std::vector<std::string>& paths, int op, std::function<void(bool)> whenEnded = {});
    // A transfer of `source` from another connection into this directory; `mode` 13 moves;
    // `newName` names the one item here; `whenEnded` runs once the transfer has ended.
    void remoteFileDropped(const KWFileRepPtr& source, int mode, const std::string& newName = {},
                           std::function<void(bool)> whenEnded = {});
    // The operation a drop from another connection starts, by where the source and the
    // target live: a local copy, an upload, a download or a copy between hosts.
    static int transferCode(bool sourceLocal, bool targetLocal);
    void operationFinished(const std::string& key, const KWData& data, int retCode) override;
    void changeNameFinished(KWProcessCell& cell);
    // Hosts of two protocols share no transfer: the copy goes through the local disks.
    static bool needsRelay(const KWFileRep& source, const KWFileRep& target);
    void relayFileDropped(const KWFileRepPtr& source, int mode, const std::string& newName);
    // Ends an operation that its document did not start: only the bookkeeping runs.
    void finishUnstarted(const std::string& key);

    // ---- Children
    void addFileRep(const KWFileRepPtr& rep);
    void removeRep(const KWFileRep& rep);
    KWFileRepPtr fileWithName(const std::string& name) const;
    bool hasFileRep(const KWFileRep* rep) const;
    std::vector<KWFileRepPtr> fileArray() const;
    const KWChildMap* children() const { return fileDict_.get(); }
    size_t childCount() const { return fileDict_ ? fileDict_->size() : 0; }
    // Replaces the children; every old child missing from the new set is marked deleted.
    void setFileDict(KWChildMap newDict);

    // ---- Names and paths
    std::string fullPath() const override;
    // The link target resolved against `directory`; nothing for a rep that is no link.
    std::optional<std::string> fullLinkPath(const std::string& directory) const;
    // The name as a person reads it, decoded in the connection's encoding (replacement marks
    // where it does not decode). filename() is the host's bytes, for lookups and commands.
    std::string displayName() const;
    std::string displayPath() const { return displayStringFor(fullPath()); }
    // Any of this connection's bytes (a name, a path) as a person reads them.
    std::string displayStringFor(const std::string& bytes) const;
    virtual std::string opfilename() const { return filename_; }
    virtual std::string assembleFileNames() const { return opfilename(); }
    virtual std::vector<std::string> fileNameArray() const { return {opfilename()}; }
    virtual std::vector<KWFileRepPtr> assembleFiles() { return {self()}; }
    KWFileRep* directoryAncestor();
    virtual kw::PLDict stateDict() const;

    // ---- Permissions (all true when the file system has none)
    virtual bool isReadable() const;
    virtual bool isWritable() const;
    bool isExecutable() const { return fileType() == KWTypeExecutable; }
    virtual bool isOpenable() const { return isFilePackage() || isFile(); }

    // ---- Sizes
    static std::string stringForSize(double size, double divisor);
    virtual std::string directorySizeString(double size) const { return stringForSize(size, 1024); }
    double recursiveSize() const;
    virtual std::string sizeString();

    // ---- Icons (names of images)
    void resetFlags();
    virtual std::string fileIcon();
    std::string altFileIcon();
    void setFileIconName(std::string name) { fileIcon_ = std::move(name); }
    void setAltFileIconName(std::string name) { altFileIcon_ = std::move(name); }

protected:
    KWFileRep(int type, std::string name, KWFileSystemRep* fs);
    template <class T>
    static std::shared_ptr<T> make(int type, std::string name, KWFileSystemRep* fs) {
        std::shared_ptr<T> rep(new T(type, std::move(name), fs));
        rep->repStatus_ = KWStatusInvalid;
        return rep;
    }
    bool permissionTest(int otherBit, int groupBit, int ownerBit) const;
    // Guards every directory's children: the main thread changes them, workers read them.
    static std::shared_mutex& childrenMutex();
    // The checks and the question every opening of a remote document asks first.
    bool mayOpenDocument();
    static DocumentOpener& documentOpener();
    // Whether nothing but the holder of `rep` (one reference) keeps it alive.
    static bool onlyHeldOnce(const KWFileRepPtr& rep) { return rep.use_count() == 1; }

private:
    KWFileRep* parent_ = nullptr;  // not owned; cleared when the parent goes
    std::unique_ptr<KWChildMap> fileDict_;
    std::string filename_;
    std::string fileOwner_;
    std::string fileGroup_;
    std::string linkTo_;
    KWDate creationDate_;
    KWDate modifyDate_;
    std::shared_ptr<KWFSInfo> fsInfo_;
    std::string fileIcon_;
    std::string altFileIcon_;
    double fSize_ = 0;
    int fileType_ = 0;
    int linkTargetType_ = 0;
    int filePackage_ = 0;
    int permissions_ = 0;
    int animationState_ = 0;
    int isUpperAscii_ = 0;
    int isForeign_ = 0;
};
