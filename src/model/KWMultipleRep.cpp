#include "model/KWMultipleRep.h"

#include "engine/KWProcessPanelManager.h"
#include "model/KWFileSystemRep.h"
#include "platform/Alert.h"
#include "util/PathAdditions.h"

std::shared_ptr<KWMultipleRep> KWMultipleRep::newWithReps(const std::vector<KWFileRepPtr>& reps, KWFileSystemRep* fs) {
    if (reps.empty()) return nullptr;
    auto selection = make<KWMultipleRep>(KWTypeMultiple, std::to_string(reps.size()) + " items", fs);
    selection->selectedArray_ = reps;
    return selection;
}

bool KWMultipleRep::isLocal() const { return fsRep_ && fsRep_->isLocal(); }

KWFileRep* KWMultipleRep::parent() const { return selectedArray_.empty() ? nullptr : selectedArray_.front()->parent(); }

std::string KWMultipleRep::fullPath() const {
    KWFileRep* dir = parent();
    if (!dir) return filename();
    char sep = fsRep_ ? fsRep_->separatorChar() : '/';
    return kw::stringByAppendingPathComponent(dir->fullPath(), filename(), sep);
}

kw::PLDict KWMultipleRep::stateDict() const {
    return selectedArray_.empty() ? kw::PLDict() : selectedArray_.front()->stateDict();
}

std::vector<std::string> KWMultipleRep::fileNameArray() const {
    std::vector<std::string> names;
    for (const auto& r : selectedArray_) names.push_back(r->opfilename());
    return names;
}

std::string KWMultipleRep::assembleFileNames(const std::vector<std::string>& names) {
    std::string out;
    for (const auto& n : names) {
        if (!out.empty()) out += ' ';
        out += n;
    }
    return out;
}

std::string KWMultipleRep::assembleFileNames() const { return assembleFileNames(fileNameArray()); }

std::vector<std::pair<std::string, std::string>> KWMultipleRep::duplicateNameList() {
    std::vector<std::pair<std::string, std::string>> list;
    for (const auto& r : selectedArray_) list.emplace_back(r->filename(), r->duplicateName());
    return list;
}

int KWMultipleRep::openDocument() {
    std::vector<KWFileRepPtr> openable;
    for (const auto& member : selectedArray_)
        if (member->isOpenable()) openable.push_back(member);
    if (openable.empty()) {
        kw::runAlert("Alert", "None of the selected documents can be opened");
        return 0;
    }
    if (openable.size() < selectedArray_.size() &&
        kw::runAlert("Alert", "Some of the selected documents cannot be opened", "Cancel", "Open the others") != kw::AlertAlternate)
        return 0;
    // Only what is opened is copied: a selection of the openable members alone, or the one
    // member itself.
    if (openable.size() == 1) {
        openable.front()->openDocument();
        return 0;
    }
    std::shared_ptr<KWMultipleRep> opened = std::static_pointer_cast<KWMultipleRep>(self());
    if (openable.size() < selectedArray_.size()) {
        opened = fsRep_ ? fsRep_->newMultipleRep(openable) : nullptr;
        if (!opened) return 0;
    }
    opened->filesToOpen_ = openable;
    if (!opened->mayOpenDocument()) return 0;
    if (!documentOpener()) {
        kw::runAlert("Alert", "Opening remote documents is not supported by this program");
        return 0;
    }
    documentOpener()(opened, fsRep_ ? fsRep_->monitoresDocs() : 1);
    return 0;
}

std::optional<std::vector<KWFileRepPtr>> KWMultipleRep::assembleFilesForOp(int code, KWFileRep* target,
                                                                          const std::string& key) {
    bool checks = code == KWOpMove || code == KWOpCopy || code == KWOpLink || code == KWOpCheckedReplace || code == KWOpRefresh;
    if (!checks || !target) return selectedArray_;
    std::vector<KWFileRepPtr> chosen;
    int remembered = 0;  // the answer applied to every later clash once the box was ticked
    for (const auto& member : selectedArray_) {
        if (!target->fileWithName(member->filename())) {
            chosen.push_back(member);
            continue;
        }
        int answer = remembered;
        if (!answer) {
            int repeat = 0;
            answer = KWProcessPanelManager::shared().warningForOpKey(
                key, target->displayPath() + "/" + member->displayName() + " already exist", "Replace", "Skip", "Stop", "", &repeat);
            if (repeat) remembered = answer;
        }
        if (answer == 1) chosen.push_back(member);
        if (answer == 3) return std::nullopt;
    }
    return chosen;
}

void KWMultipleRep::fileOp(int code, const KWFileRepPtr& source, const std::shared_ptr<KWViewer>& viewer,
                           const std::string& name) {
    if (code == KWOpNewFolder || code == KWOpNewFile) return;
    if (code == KWOpDuplicate) {
        // Each member is duplicated next to itself, under a name of its own.
        for (const auto& member : selectedArray_) member->fileOp(KWOpDuplicate, member, nullptr);
        return;
    }
    if (code == KWOpDelete) {
        KWFileRep* dir = parent();
        if (kw::runAlert("Kelpwire", "Do you really want to destroy selected files in " + (dir ? dir->displayPath() : std::string()) + " ?",
                         "Destroy", "Cancel") != kw::AlertDefault)
            return;
    }
    KWFileRep::fileOp(code, source, viewer, name);
}

int KWMultipleRep::validate() {
    for (const auto& m : selectedArray_) m->validate();
    return 1;
}

void KWMultipleRep::invalidateStatus() {
    for (const auto& m : selectedArray_) m->recursiveStatus(KWStatusInvalid, false, true);
}

void KWMultipleRep::getSizeInfo() {
    for (const auto& m : selectedArray_) m->getSizeInfo();
}

void KWMultipleRep::deleteSelf() {
    for (const auto& m : selectedArray_) m->deleteSelf();
}

bool KWMultipleRep::isDirectory() const {
    for (const auto& m : selectedArray_)
        if (m->isDirectory()) return true;
    return false;
}

bool KWMultipleRep::isReadable() const {
    for (const auto& m : selectedArray_)
        if (!m->isReadable()) return false;
    return true;
}

bool KWMultipleRep::isWritable() const {
    for (const auto& m : selectedArray_)
        if (!m->isWritable()) return false;
    return true;
}

bool KWMultipleRep::isOpenable() const {
    for (const auto& m : selectedArray_)
        if (!m->isOpenable()) return false;
    return true;
}

std::string KWMultipleRep::sizeString() {
    double total = 0;
    for (const auto& m : selectedArray_) {
        if (m->fSize() < 0) return {};
        total += m->fSize();
    }
    setFSize(total);
    return isDirectory() ? directorySizeString(total) : stringForSize(total, 1024);
}

std::string KWMultipleRep::directorySizeString(double size) const {
    double scale = fsRep_ ? fsRep_->blockSize() / 1024.0 : 1.0;
    char buf[64];
    if (size > 100000)
        std::snprintf(buf, sizeof buf, "%5.3fMB", size / 1024 * scale);
    else
        std::snprintf(buf, sizeof buf, "%5.1fKB", size * scale);
    return buf;
}
