// The per-connection document: its tree of reps, settings, encodings, users and groups.
#pragma once

#include "model/KWFileRep.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class KWFSInfo;

class KWFileSystemRep : public std::enable_shared_from_this<KWFileSystemRep> {
public:
    KWFileSystemRep();
    virtual ~KWFileSystemRep();
    KWFileSystemRep(const KWFileSystemRep&) = delete;
    KWFileSystemRep& operator=(const KWFileSystemRep&) = delete;

    // Unique for the life of the process; used in notification names.
    uint64_t identity() const { return identity_; }

    const std::string& separatorString() const { return separatorString_; }
    char separatorChar() const { return separatorChar_; }
    void setSeparatorChar(char c);

    const KWFileRepPtr& rootRep() const { return rootRep_; }
    void setRootRep(KWFileRepPtr rep) { rootRep_ = std::move(rep); }

    const std::string& remoteHostName() const { return remoteHostName_; }
    void setRemoteHostName(std::string name) { remoteHostName_ = std::move(name); }
    const std::string& remoteUserName() const { return remoteUserName_; }
    void setRemoteUserName(std::string name) { remoteUserName_ = std::move(name); }

    // Numeric group ids of the login user, and the same groups by name (built on first use).
    const std::vector<int>& groups() const { return groups_; }
    void setGroups(std::vector<int> ids);
    virtual const std::vector<std::string>& namedGroups();
    virtual std::string groupNameForID(int id) { (void)id; return {}; }
    virtual std::string userNameForID(int id) { (void)id; return {}; }

    virtual bool hasPermissions() const { return true; }
    // The number of operations running on this connection.
    virtual int numOps() const { return 0; }
    virtual void closeConnection() {}
    virtual void saveState() {}
    virtual bool isLocal() const { return false; }

    // The name as the host spells it in its own character encoding.
    virtual std::string externalStringFor(const std::string& name) const { return name; }

    void addFSInfo(const std::shared_ptr<KWFSInfo>& info);
    void removeFSInfo(const KWFSInfo* info);
    const std::vector<std::shared_ptr<KWFSInfo>>& fsInfoObjects() const { return fsInfoObjects_; }

protected:
    std::string separatorString_ = "/";
    char separatorChar_ = '/';
    KWFileRepPtr rootRep_;
    std::string remoteHostName_;
    std::string remoteUserName_;
    std::vector<int> groups_;
    std::vector<std::string> namedGroups_;
    bool namedGroupsBuilt_ = false;
    std::vector<std::shared_ptr<KWFSInfo>> fsInfoObjects_;

private:
    const uint64_t identity_;
};
