// The Local File Viewer's file commands, run on a worker: delete, move, copy, link, rename,
// duplicate, new folder and file, permissions, group, sizing, compress and decompress.
#pragma once

#include <sys/types.h>

#include "engine/KWConnection.h"
#include "platform/FileManager.h"

#include <functional>
#include <set>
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

private:
    // How putting one file at its destination ended.
    enum class Placement { Done, Skipped, Stopped, Failed };
    // One try at making the destination. It never replaces what is there: it fails with
    // `taken` set instead.
    using PlaceAttempt = std::function<bool(std::string& error, bool& taken)>;
    // Makes `dest` with `attempt`. When the disk has something there, the user is asked
    // (unless `confirmed`), and what is there is moved aside, comes back if the new one
    // fails, and goes once it has arrived.
    Placement placeReplacing(const char* verb, const std::string& source, const std::string& dest, bool confirmed,
                             const PlaceAttempt& attempt);
    // Whether the file at `dest` is replaced (1), skipped (2) or the command stopped (3).
    int askToReplace(const std::string& dest);

    void fail(const std::string& what, const std::string& path, const std::string& reason = {});
    void moveCopyOrLink(const KWFileRepPtr& file);
    void rename(const KWFileRepPtr& file);
    void execPerms(const KWFileRepPtr& file);
    // The mode to give a file whose own mode is `own`.
    mode_t modeFor(mode_t own) const;
    void setGroupOf(const KWFileRepPtr& file);
    void getSize();
    void duplicate(const KWFileRepPtr& file);
    void compress(const KWFileRepPtr& file);
    void decompress(const KWFileRepPtr& file);
    int start(const std::string& key);
    kw::CopyProgress copyProgress();

    std::string newName_;
    int returnValue_ = 1;
    // Names the user agreed to replace before the command started.
    std::set<std::string> confirmedNames_;
    int rememberedReplace_ = 0;  // the answer for every later clash, once the box was ticked
    bool stopped_ = false;
};
