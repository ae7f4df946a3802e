// The base of everything that has a status and can start operations: file representations,
// file-system information objects.
#pragma once

#include "model/KWOpCode.h"
#include "model/KWOpInfo.h"
#include "model/KWOpTarget.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class KWFileSystemRep;

class KWGenericRep : public KWOpTarget, public std::enable_shared_from_this<KWGenericRep> {
public:
    virtual ~KWGenericRep();
    KWGenericRep(const KWGenericRep&) = delete;
    KWGenericRep& operator=(const KWGenericRep&) = delete;

    KWFileSystemRep* fsRep() const { return fsRep_; }
    void setFsRep(KWFileSystemRep* fs);
    int updated() const { return updated_; }
    virtual void setUpdated(int u) { updated_ = u; }
    virtual int repStatus() const { return repStatus_; }

    // Unique for the life of the process; used in notification names.
    uint64_t identity() const { return identity_; }

    // The title the process panel shows for an operation code.
    static std::string opName(int code);

    // Lower-case phrases that classify an error text as "does not exist" or "unreadable".
    virtual std::vector<std::string> nonexistStrings() const { return {}; }
    virtual std::vector<std::string> unreadableStrings() const { return {}; }

    std::string description() const override { return {}; }
    std::string fullPath() const override { return {}; }
    KWFileSystemRep* owningDocument() const override { return fsRep_; }

    // Registers an operation in the process panel and with the document; answers its key,
    // or nothing when the same operation already runs.
    std::optional<std::string> startOperation(int op, const std::shared_ptr<KWOpTarget>& source,
                                              const KWOpInfo& info, bool needKillButton = false,
                                              bool needProgressBar = false);
    // The name under which this object's status changes are announced.
    std::string statusNotificationName() const;
    // The common tail of every completion: the cell leaves the panel and the document.
    void operationFinished(const std::string& key, const KWData& data, int retCode) override;

protected:
    KWGenericRep();
    KWFileSystemRep* fsRep_ = nullptr;  // not owned
    // Kept apart: a rep a view still holds may outlive its file system.
    uint64_t fsIdentity_ = 0;
    int updated_ = 0;
    int repStatus_ = 0;

private:
    const uint64_t identity_;
};

// A fresh identity, never reused in this process.
uint64_t kwNextIdentity();
