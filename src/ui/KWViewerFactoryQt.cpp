/*
 * Creates the viewers the model asks for, leaving newViewer's work to KWDisplayManager and setting
 * up viewerForState's viewer here.
 */
#include "ui/KWViewerFactoryQt.h"

#include "model/KWFileSystemRep.h"
#include "ui/KWDisplayManager.h"

std::shared_ptr<KWViewer> KWViewerFactoryQt::newViewer(KWFileSystemRep* doc, const std::shared_ptr<KWFileRep>& root,
                                                       int type, const std::shared_ptr<KWFileRep>& show) {
    return KWDisplayManager::getNewViewerRootedAt(root, doc, nullptr, type, show);
}

// The document decides the class, local or general; the viewer is returned with just its document
// and initial file set.
std::shared_ptr<KWViewer> KWViewerFactoryQt::viewerForState(KWFileSystemRep* doc, const std::shared_ptr<KWFileRep>& show) {
    std::shared_ptr<KWDisplayManager> viewer =
        doc->isLocal() ? std::make_shared<KWLocalDisplayManager>() : std::make_shared<KWDisplayManager>();
    viewer->setFileSystemRep(doc);
    viewer->setInitRep(show);
    return viewer;
}
