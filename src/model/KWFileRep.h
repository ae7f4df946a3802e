// One file, directory, link, device or machine of one connection.
#pragma once

#include "model/KWGenericRep.h"
#include "model/KWSharedText.h"
#include "platform/PropertyList.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

class KWFSInfo;
class KWFileRep;
class KWProcessCell;
class KWViewer;

using KWFileRepPtr = std::shared_ptr<KWFileRep>;
using KWDate = std::optional<std::chrono::system_clock::time_point>;

// A directory's children by name. The name is the child's own, not a copy: a child is taken
// out before its name changes and put back after.
class KWChildMap {
public:
    KWChildMap() = default;
    KWChildMap(std::initializer_list<KWFileRepPtr> reps);

    // The child of this name; none when there is none.
    KWFileRepPtr find(std::string_view name) const;
    // The map's own reference to the child of this name (its use count tells who else
    // holds it); null when there is none.
    const KWFileRepPtr* slot(std::string_view name) const;
    // Puts `rep` in, in the place of a child of the same name, which it answers.
    KWFileRepPtr insert(KWFileRepPtr rep);
    // Takes the child of this name out and answers it.
    KWFileRepPtr erase(std::string_view name);
    size_t size() const { return reps_.size(); }
    bool empty() const { return reps_.empty(); }
    void reserve(size_t n) { reps_.reserve(n); }
    auto begin() const { return reps_.begin(); }
    auto end() const { return reps_.end(); }

private:
    struct ByName {
        using is_transparent = void;
        size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
        size_t operator()(const KWFileRepPtr& rep) const;
        bool operator()(const KWFileRepPtr& a, const KWFileRepPtr& b) const;
        bool operator()(std::string_view a, const KWFileRepPtr& b) const;
        bool operator()(const KWFileRepPtr& a, std::string_view b) const;
    };
    std::unordered_set<KWFileRepPtr, ByName, ByName> reps_;
};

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
    // From here on a directory that goes leaves its children's memory to the system instead
    // of freeing a million entries one by one: for the program's end (tests switch it off).
    static void leaveTreesAtExit(bool leave = true);

    KWFileRepPtr self() { return std::static_pointer_cast<KWFileRep>(shared_from_this()); }

    // ---- Fields
    virtual KWFileRep* parent() const { return parent_; }
    void setParent(KWFileRep* p) { parent_ = p; }
    // The host's bytes, as listed; so are the owner, the group and the link target.
    const std::string& filename() const { return filename_; }
    void setFilename(std::string name);
    const std::string& fileOwner() const { return fileOwner_.str(); }
    void setFileOwner(std::string_view owner);
    const std::string& fileGroup() const { return fileGroup_.str(); }
    void setFileGroup(std::string_view group);
    const std::string& linkTo() const { return linkTo_.str(); }
    void setLinkTo(std::string_view target) { linkTo_.assign(target); }
    // The kind of what a link points to (KWTypeDirectory, KWTypeFile, KWTypeDevice,
    // KWTypeUnknownSpecial, KWTypeSocket); 0 while not known, and for a link that leads nowhere.
    int linkTargetType() const { return linkTargetType_; }
    void setLinkTargetType(int type) { linkTargetType_ = static_cast<int16_t>(type); }
    KWDate creationDate() const { return dateFromTicks(creationTicks_); }
    void setCreationDate(KWDate d);
    KWDate modifyDate() const { return dateFromTicks(modifyTicks_); }
    void setModifyDate(KWDate d);
    const std::shared_ptr<KWFSInfo>& fsInfo() const { return fsInfo_; }
    void setFsInfo(std::shared_ptr<KWFSInfo> info);
    int fileType() const { return fileType_; }
    void setFileType(int t) { fileType_ = static_cast<int16_t>(t); }
    int filePackage() const { return filePackage_; }
    void setFilePackage(int p) { filePackage_ = static_cast<int8_t>(p); }
    int permissions() const { return permissions_; }
    void setPermissions(int p) { permissions_ = p; }
    int animationState() const { return animationState_; }
    void setAnimationState(int s) { animationState_ = static_cast<int8_t>(s); }
    int isUpperAscii() const { return isUpperAscii_; }
    void setIsUpperAscii(int u) { isUpperAscii_ = static_cast<int8_t>(u); }
    int isForeign() const { return isForeign_; }
    void setIsForeign(int f) { isForeign_ = static_cast<int8_t>(f); }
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
    void setFileIconName(std::string_view name) { fileIcon_.assign(name); }
    void setAltFileIconName(std::string_view name) { altFileIcon_.assign(name); }

protected:
    KWFileRep(int type, std::string name, KWFileSystemRep* fs);
    template <class T>
    static std::shared_ptr<T> make(int type, std::string name, KWFileSystemRep* fs) {
        // One allocation for the rep and its count: a directory may hold a million.
        struct Made : T {
            Made(int type, std::string name, KWFileSystemRep* fs) : T(type, std::move(name), fs) {}
        };
        std::shared_ptr<T> rep = std::make_shared<Made>(type, std::move(name), fs);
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
    // Dates are kept as the clock's ticks, kNoDate for none.
    static constexpr int64_t kNoDate = INT64_MIN;
    static KWDate dateFromTicks(int64_t ticks);
    static int64_t ticksFromDate(const KWDate& date);

    // Kept small: a directory may hold a million of these. The texts entries hold alike
    // are shared.
    KWFileRep* parent_ = nullptr;  // not owned; cleared when the parent goes
    std::unique_ptr<KWChildMap> fileDict_;
    std::string filename_;
    KWSharedText fileOwner_;
    KWSharedText fileGroup_;
    KWSharedText linkTo_;
    KWSharedText fileIcon_;
    KWSharedText altFileIcon_;
    std::shared_ptr<KWFSInfo> fsInfo_;
    int64_t creationTicks_ = kNoDate;
    int64_t modifyTicks_ = kNoDate;
    double fSize_ = 0;
    int permissions_ = 0;
    int16_t fileType_ = 0;
    int16_t linkTargetType_ = 0;
    int8_t filePackage_ = 0;
    int8_t animationState_ = 0;
    int8_t isUpperAscii_ = 0;
    int8_t isForeign_ = 0;
};

inline size_t KWChildMap::ByName::operator()(const KWFileRepPtr& rep) const { return (*this)(rep->filename()); }
inline bool KWChildMap::ByName::operator()(const KWFileRepPtr& a, const KWFileRepPtr& b) const {
    return a->filename() == b->filename();
}
inline bool KWChildMap::ByName::operator()(std::string_view a, const KWFileRepPtr& b) const { return a == b->filename(); }
inline bool KWChildMap::ByName::operator()(const KWFileRepPtr& a, std::string_view b) const { return a->filename() == b; }
