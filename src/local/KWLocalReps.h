// Files, directories and selections of the local disks. Directories are read straight from
// the file system: at once on the main thread, or on a worker and applied on the main thread.
#pragma once

#include "model/KWFSInfo.h"
#include "model/KWFileRep.h"
#include "model/KWMultipleRep.h"

#include <sys/stat.h>

#include <functional>
#include <vector>

// What the disk says of a directory, read on any thread.
struct KWLocalDirectoryRead {
    // What an entry shows of its stat: a directory read may hold a million entries, kept
    // until the main thread takes them.
    struct Attributes {
        mode_t st_mode = 0;
        uid_t st_uid = 0;
        gid_t st_gid = 0;
        off_t st_size = 0;
        timespec st_mtim{};
    };
    struct Entry {
        std::string name;
        Attributes st;           // the entry itself
        std::string target;      // of a link
        mode_t linkedMode = 0;   // what a link points to, when found
        bool isLink = false;
        bool targetFound = false;
        bool readable = true;
    };
    int failure = 0;  // the status when the directory could not be read
    std::vector<Entry> entries;
    struct stat own {};  // the directory, its link followed
};

class KWLocalFileRep : public KWFileRep {
public:
    static KWFileRepPtr newWithType(int type, std::string name, KWFileSystemRep* fs);

    bool isLocal() const override { return true; }
    bool isReadable() const override;
    bool isWritable() const override;
    // Loading a file means reading its directory.
    int validateNow(bool notify) override;
    int validate() override { return validateNow(true); }
    // Opens the file in the application the desktop (or the user) chose for it; answers
    // whether one was started.
    int openDocument() override;

protected:
    using KWFileRep::KWFileRep;
    friend class KWFileRep;
};

class KWLocalDirRep : public KWLocalFileRep {
public:
    static KWFileRepPtr newWithType(int type, std::string name, KWFileSystemRep* fs);

    // Reads the directory's entries and their attributes.
    void reloadSelf(bool notify);
    static KWLocalDirectoryRead readDirectory(const std::string& path);
    // The entries as read become the children; no disk is touched.
    void applyDirectory(const KWLocalDirectoryRead& read, bool notify);
    std::function<void(bool)> readContents() override;
    int validateNow(bool notify) override;
    void getSizeInfo() override;
    std::string fileIcon() override;
    int openDocument() override;

protected:
    using KWLocalFileRep::KWLocalFileRep;
    friend class KWFileRep;
};

class KWLocalMultipleRep : public KWMultipleRep {
public:
    static std::shared_ptr<KWLocalMultipleRep> newWithReps(const std::vector<KWFileRepPtr>& reps, KWFileSystemRep* fs);
    bool isLocal() const override { return true; }
    int openDocument() override;

protected:
    using KWMultipleRep::KWMultipleRep;
    friend class KWFileRep;
};

// The free space of a local file system, read at once.
class KWLocalFSInfo : public KWFSInfo {
public:
    static std::shared_ptr<KWLocalFSInfo> newWithSourceRep(KWFileRep* source);
    int validate() override;
    int fsType() const { return fsType_; }

protected:
    using KWFSInfo::KWFSInfo;
    int fsType_ = 13;
};
