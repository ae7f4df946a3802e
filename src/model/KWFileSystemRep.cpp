#include "model/KWFileSystemRep.h"

#include "model/KWFSInfo.h"

#include <algorithm>

KWFileSystemRep::KWFileSystemRep() : identity_(kwNextIdentity()) {}

KWFileSystemRep::~KWFileSystemRep() = default;

void KWFileSystemRep::setSeparatorChar(char c) {
    separatorChar_ = c;
    separatorString_ = std::string(1, c);
}

void KWFileSystemRep::setGroups(std::vector<int> ids) {
    groups_ = std::move(ids);
    namedGroups_.clear();
    namedGroupsBuilt_ = false;
}

const std::vector<std::string>& KWFileSystemRep::namedGroups() {
    if (!namedGroupsBuilt_) {
        namedGroupsBuilt_ = true;
        for (int id : groups_) namedGroups_.push_back(groupNameForID(id));
    }
    return namedGroups_;
}

void KWFileSystemRep::addFSInfo(const std::shared_ptr<KWFSInfo>& info) {
    if (std::find(fsInfoObjects_.begin(), fsInfoObjects_.end(), info) == fsInfoObjects_.end())
        fsInfoObjects_.push_back(info);
}

void KWFileSystemRep::removeFSInfo(const KWFSInfo* info) {
    std::erase_if(fsInfoObjects_, [info](const auto& p) { return p.get() == info; });
}
