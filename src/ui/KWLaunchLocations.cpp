#include "ui/KWLaunchLocations.h"

#include "app/KWAppController.h"
#include "model/KWFileSystemRep.h"
#include "platform/Alert.h"
#include "ui/KWDisplayManager.h"
#include "util/StringAdditions.h"

#include <QFileInfo>

namespace kwui {

void openLocation(const std::string& location) {
    KWAppController& controller = KWAppController::shared();
    if (kw::hasSuffix(location, ".kwd")) {
        controller.openFile(location);
        return;
    }
    std::string path = kw::hasPrefix(location, "file://") ? location.substr(7) : location;
    QFileInfo info(QString::fromStdString(path));
    if (!info.exists()) {
        kw::runAlert("Alert", location + " does not exist");
        return;
    }
    auto doc = controller.getLocalViewer(false);
    std::string dir = (info.isDir() ? info.absoluteFilePath() : info.absolutePath()).toStdString();
    // Without a local viewer or a rep for the directory, nothing opens.
    if (KWFileRepPtr rep = doc ? doc->directoryForPath(dir) : nullptr)
        KWDisplayManager::getNewViewerRootedAt(nullptr, doc.get(), nullptr, 2, rep);
}

void openHandedOverLocations(const std::vector<std::string>& locations) {
    if (locations.empty()) {
        KWAppController::shared().getLocalViewer(true);
        return;
    }
    for (const std::string& l : locations) openLocation(l);
}

}  // namespace kwui
