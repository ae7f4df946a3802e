// The free-space information of one file system, attached to the rep at its top.
#pragma once

#include "model/KWGenericRep.h"

#include <string>

class KWFileRep;

class KWFSInfo : public KWGenericRep {
public:
    static std::shared_ptr<KWFSInfo> newWithSourceRep(KWFileRep* source);

    KWFileRep* srcRep() const { return srcRep_; }
    void setSrcRep(KWFileRep* rep) { srcRep_ = rep; }
    void setRepStatus(int status) { repStatus_ = status; }

protected:
    explicit KWFSInfo(KWFileRep* source);
    KWFileRep* srcRep_;  // not owned
};
