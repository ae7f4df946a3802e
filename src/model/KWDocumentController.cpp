/*
 * Holds two application-wide hooks, both null until set: the controller is a borrowed pointer its
 * setter must keep alive, the viewer factory is shared ownership.
 */
#include "model/KWDocumentController.h"

#include "model/KWViewer.h"

namespace {
KWDocumentController* gController = nullptr;
std::shared_ptr<KWViewerFactory> gViewerFactory;
}  // namespace

KWDocumentController* KWDocumentController::shared() { return gController; }
void KWDocumentController::setShared(KWDocumentController* controller) { gController = controller; }

KWViewerFactory* KWViewerFactory::shared() { return gViewerFactory.get(); }
void KWViewerFactory::setShared(std::shared_ptr<KWViewerFactory> factory) { gViewerFactory = std::move(factory); }
