// A selection of several files of an FTP connection.
#pragma once

#include "model/KWMultipleRep.h"

class KWFTPMultipleRep : public KWMultipleRep {
public:
    static std::shared_ptr<KWMultipleRep> newWithReps(const std::vector<KWFileRepPtr>& reps, KWFileSystemRep* fs);
    // Duplicating copies each file beside itself under a name of its own, each one an
    // operation of its own; everything else acts on the selection as one.
    void fileOp(int code, const KWFileRepPtr& source, const std::shared_ptr<KWViewer>& viewer,
                const std::string& name = {}) override;

protected:
    using KWMultipleRep::KWMultipleRep;
    friend class KWFileRep;
};
