// The free-space information of one file system, attached to the rep at its top. Remote
// figures load through an operation; local ones at once.
#pragma once

#include "model/KWGenericRep.h"

#include <cstdint>
#include <optional>
#include <string>

class KWFileRep;

class KWFSInfo : public KWGenericRep {
public:
    static std::shared_ptr<KWFSInfo> newWithSourceRep(KWFileRep* source);

    uint64_t blockSize() const { return blockSize_; }
    uint64_t availBlocks() const { return availBlocks_; }
    unsigned fileSystemID() const { return fileSystemID_; }
    void setBlockSize(uint64_t blockSize, uint64_t availBlocks, unsigned id);
    KWFileRep* srcRep() const { return srcRep_; }
    void setSrcRep(KWFileRep* rep) { srcRep_ = rep; }
    const std::string& fsName() const { return fsName_; }
    void setFsName(std::string name) { fsName_ = std::move(name); }
    // Status without notification: -1 to load, 9 loading, 1 loaded, -4 the load failed.
    void setRepStatus(int status) { repStatus_ = status; }

    // Starts loading when the figures must be (re)loaded; answers 1.
    virtual int validate();
    // "... available on ..." text; empty while loading; nothing when unknown.
    std::optional<std::string> availSpace();

protected:
    explicit KWFSInfo(KWFileRep* source);
    KWFileRep* srcRep_;  // not owned
    uint64_t blockSize_ = 1024;
    uint64_t availBlocks_ = 0;
    unsigned fileSystemID_ = 0;
    std::string fsName_;
};

// The free space of a remote file system, loaded by the connection's df command.
class KWRexecFSInfo : public KWFSInfo {
public:
    static std::shared_ptr<KWRexecFSInfo> newWithSourceRep(KWFileRep* source);
    void operationFinished(const std::string& key, const KWData& data, int retCode) override;

protected:
    using KWFSInfo::KWFSInfo;
};
