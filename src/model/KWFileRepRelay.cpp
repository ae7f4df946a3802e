// Copies between hosts of two protocols (an FTP server and a UNIX host): neither side can
// reach the other, so the files go down into a private directory of the local disks and up
// from there, one operation after the other, each in the process panel with its own
// progress and abort. The directory is removed once the copy has ended, however it ended.
#include "model/KWFileRep.h"

#include "model/KWDocumentController.h"
#include "model/KWFileSystemRep.h"
#include "model/KWOpCode.h"
#include "platform/Alert.h"
#include "platform/FileManager.h"
#include "platform/Log.h"
#include "platform/Process.h"

#include <dirent.h>
#include <memory>
#include <stdlib.h>

namespace {

std::vector<std::string> entriesOf(const std::string& dir) {
    std::vector<std::string> paths;
    std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(dir.c_str()), ::closedir);
    if (!d) return paths;
    while (const dirent* e = ::readdir(d.get())) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") paths.push_back(dir + "/" + name);
    }
    return paths;
}

void removeStaging(const std::string& dir) {
    std::string error;
    if (!kw::removeRecursively(dir, &error)) kw::logFailure("KWFileRep", "relayFileDropped:", dir + ": " + error);
}

}  // namespace

bool KWFileRep::needsRelay(const KWFileRep& source, const KWFileRep& target) {
    const KWFileSystemRep* from = source.fsRep();
    const KWFileSystemRep* to = target.fsRep();
    return from && to && !source.isLocal() && !target.isLocal() && from->transferStyle() != to->transferStyle();
}

void KWFileRep::relayFileDropped(const KWFileRepPtr& source, int mode, const std::string& newName) {
    // What goes through the local disks is copied; a move would have to delete on the
    // source host after the second half, which neither protocol's walk does for the other.
    if (mode == KWOpMove || mode == KWOpLink) {
        kw::runAlert("Alert", KWGenericRep::opName(mode) + " between an FTP server and a UNIX host is not supported by this connection");
        return;
    }
    // Asked before anything is fetched, not after the first half.
    if (!isWritable() &&
        kw::runAlert("Alert", displayPath() + " may not be writable, file transfer is likely to fail", "Abort", "Try Anyway") ==
            kw::AlertDefault)
        return;
    KWDocumentController* controller = KWDocumentController::shared();
    std::shared_ptr<KWFileSystemRep> local = controller ? controller->localViewerDocument() : nullptr;
    std::string error;
    const std::string temp = kw::privateTempDirectory(&error);
    std::string staging = temp.empty() ? std::string() : temp + "/relay-XXXXXX";
    if (!local || staging.empty() || !::mkdtemp(staging.data())) {
        kw::runAlert("Alert", "No local directory to pass the files through" + (error.empty() ? std::string() : ": " + error));
        return;
    }
    KWFileRepPtr through = local->directoryForPath(staging);
    if (!through) {
        removeStaging(staging);
        kw::runAlert("Alert", "No local directory to pass the files through");
        return;
    }
    through->setFileType(KWTypeDirectory);
    through->validateNow(false);
    std::weak_ptr<KWFileRep> target = self();
    // A new name is given on the way down, so that the upload carries it.
    through->remoteFileDropped(source, KWOpCopy, newName, [target, staging](bool downloaded) {
        KWFileRepPtr into = target.lock();
        std::vector<std::string> paths = downloaded && into ? entriesOf(staging) : std::vector<std::string>();
        if (paths.empty()) {
            removeStaging(staging);
            return;
        }
        into->copyLocalPath(paths, 0, [staging](bool) { removeStaging(staging); });
    });
}
