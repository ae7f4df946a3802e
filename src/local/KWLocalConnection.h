// The Local File Viewer's file commands, run on a worker: delete, move, copy, link, rename,
// duplicate, new folder and file, permissions, group, sizing, compress and decompress.
#pragma once

#include "engine/KWConnection.h"
#include "platform/FileManager.h"

#include <string>

class KWLocalFileSystemRep;

class KWLocalConnection : public KWConnection {
public:
    // Each answers 1 when started (or finished at once), 0 when not started.
    static int fileOp(KWLocalFileSystemRep* doc, int op, const KWFileRepPtr& target, const KWFileRepPtr& source,
                      const std::string& key);
    static int changeName(KWLocalFileSystemRep* doc, const KWFileRepPtr& rep, const std::string& newName,
                          const std::string& key);
    static int setGroup(KWLocalFileSystemRep* doc, const std::string& group, const KWFileRepPtr& rep, const std::string& key);
    static int setPerms(KWLocalFileSystemRep* doc, int mode, const KWFileRepPtr& rep, int recursive, int changedFlag,
                        int directories, int files, const std::string& key);

    int executeThreadCommand(const std::string& key, int op, KWData& returnObject) override;
    // 1 success (or aborted), 2 some file failed.
    int executeFileOp();

    const std::string& newName() const { return newName_; }
    void setNewName(std::string name) { newName_ = std::move(name); }
    // The unused name for a backup of `path`: ".kwbackup" added until none exists.
    static std::string backupPathForPath(const std::string& path);

private:
    void fail(const std::string& what, const std::string& path, const std::string& reason = {});
    void moveCopyOrLink(const KWFileRepPtr& file);
    void rename(const KWFileRepPtr& file);
    void execPerms(const KWFileRepPtr& file);
    void setGroupOf(const KWFileRepPtr& file);
    void getSize();
    void duplicate(const KWFileRepPtr& file);
    void compress(const KWFileRepPtr& file);
    void decompress(const KWFileRepPtr& file);
    int start(const std::string& key);
    kw::CopyProgress copyProgress();

    std::string newName_;
    int returnValue_ = 1;
};
