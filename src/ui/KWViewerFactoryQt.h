// Makes viewer windows for documents, for the model's viewer requests.
#pragma once

#include "model/KWViewer.h"

class KWViewerFactoryQt : public KWViewerFactory {
public:
    std::shared_ptr<KWViewer> newViewer(KWFileSystemRep* doc, const std::shared_ptr<KWFileRep>& root, int type,
                                        const std::shared_ptr<KWFileRep>& show) override;
    std::shared_ptr<KWViewer> viewerForState(KWFileSystemRep* doc, const std::shared_ptr<KWFileRep>& show) override;
};
