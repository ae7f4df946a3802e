// The Local File Viewer's document: this machine's file system, rooted at "/" and shown as
// the machine, with its mount points as the disks.
#pragma once

#include "model/KWFileSystemRep.h"

#include <map>
#include <memory>
#include <string>

namespace kw {
class MountWatcher;
}

class KWLocalFileSystemRep : public KWFileSystemRep {
public:
    static constexpr const char* kLocalViewerName = "Local File Viewer";

    KWLocalFileSystemRep();
    ~KWLocalFileSystemRep() override;

    std::string protocolName() const override { return kLocalViewerName; }
    bool isLocal() const override { return true; }
    KWFileRepPtr newDirectoryRep(int type, const std::string& name) override;
    KWFileRepPtr newFileRep(int type, const std::string& name) override;
    std::shared_ptr<KWMultipleRep> newMultipleRep(const std::vector<KWFileRepPtr>& reps) override;
    std::string groupNameForID(int id) override;
    std::string userNameForID(int id) override;

    int loadHomeDirectory(std::string& errors) override;
    // Rebuilds the disks from the mount table; answers whether they changed.
    bool setMountPaths();
    const std::map<std::string, int>& mountDict() const { return mountDict_; }
    // The file-type code of a directory that is a mount point, or 0.
    int mountTypeForPath(const std::string& path) const;
    std::shared_ptr<KWFSInfo> fsInfoForMount(KWFileRep* rep, int type);

    void invalidateCaches() override;
    void invalidateModifiedReps(const std::vector<KWFileRepPtr>& reps) override;
    void restartTimer() override;
    void updateViewers() override;
    int loadFromDict(const kw::PLDict& dict) override;
    void closeConnection() override;

    // The file commands, carried out by local operations.
    int fileOp(int op, const KWFileRepPtr& target, const KWFileRepPtr& source, const std::string& key) override;
    int changeName(const KWFileRepPtr& rep, const std::string& newName, const std::string& key) override;
    int setGroup(const std::string& group, const KWFileRepPtr& rep, const std::string& key) override;
    int setPerms(int mode, const KWFileRepPtr& rep, int recursive, int changedFlag, int directories, int files,
                 const std::string& key) override;
    int getSizeInfoFor(const KWFileRepPtr& rep, const std::string& key) override;
    int localToRemote(const KWFileRepPtr& source, const KWFileRepPtr& into, int op, const std::string& key) override;

private:
    void mountsChanged();
    std::map<std::string, int> mountDict_;
    std::unique_ptr<kw::MountWatcher> mountWatcher_;
};
