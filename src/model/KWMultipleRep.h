// A selection of several reps of one column that acts as one.
#pragma once

#include "model/KWFileRep.h"

#include <memory>
#include <vector>

class KWViewer;

class KWMultipleRep : public KWFileRep {
public:
    // Nothing for an empty list.
    static std::shared_ptr<KWMultipleRep> newWithReps(const std::vector<KWFileRepPtr>& reps, KWFileSystemRep* fs);

    const std::vector<KWFileRepPtr>& selectedArray() const { return selectedArray_; }
    std::vector<KWFileRepPtr>& filesToOpen() { return filesToOpen_; }

    int repStatus() const override { return KWStatusValid; }
    void setRepStatus(int, bool = true) override {}
    void setUpdated(int) override {}
    bool isMultiple() const override { return true; }
    // A selection on the local disks is local: its drop is an upload like a single file's.
    bool isLocal() const override;
    int fileCount() const override { return static_cast<int>(selectedArray_.size()); }
    KWFileRep* parent() const override;
    std::string fullPath() const override;
    kw::PLDict stateDict() const override;

    std::vector<KWFileRepPtr> assembleFiles() override { return selectedArray_; }
    std::vector<std::string> fileNameArray() const override;
    std::string assembleFileNames() const override;
    // The names joined by single blanks.
    static std::string assembleFileNames(const std::vector<std::string>& names);
    std::vector<std::pair<std::string, std::string>> duplicateNameList();
    std::optional<std::vector<KWFileRepPtr>> assembleFilesForOp(int code, KWFileRep* target, const std::string& key) override;
    void fileOp(int code, const KWFileRepPtr& source, const std::shared_ptr<KWViewer>& viewer,
                const std::string& name = {}) override;

    // Opens the openable members, asking when some are not; answers 0, as the members are
    // what is opened.
    int openDocument() override;
    int validate() override;
    void invalidateStatus() override;
    void getSizeInfo() override;
    void deleteSelf() override;
    bool isDirectory() const override;
    bool isReadable() const override;
    bool isWritable() const override;
    bool isOpenable() const override;
    std::string sizeString() override;
    std::string directorySizeString(double size) const override;

protected:
    using KWFileRep::KWFileRep;
    std::vector<KWFileRepPtr> selectedArray_;
    std::vector<KWFileRepPtr> filesToOpen_;
};
