// Files, directories and selections of the local disks. Directories are read at once, on
// the thread that asks (the main thread), straight from the file system.
#pragma once

#include "model/KWFSInfo.h"
#include "model/KWFileRep.h"
#include "model/KWMultipleRep.h"

#include <vector>

class KWLocalFileRep : public KWFileRep {
public:
    static KWFileRepPtr newWithType(int type, std::string name, KWFileSystemRep* fs);

    bool isLocal() const override { return true; }
    bool isReadable() const override;
    bool isWritable() const override;
    // Loading a file means reading its directory.
    int validateNow(bool notify) override;
    int validate() override { return validateNow(true); }
    // "CopyOf" in front of the name, repeatedly, until it is none of `names`.
    std::string duplicateName(const std::vector<std::string>& names) const;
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
