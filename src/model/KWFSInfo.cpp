#include "model/KWFSInfo.h"

KWFSInfo::KWFSInfo(KWFileRep* source) : srcRep_(source) { repStatus_ = -1; }

std::shared_ptr<KWFSInfo> KWFSInfo::newWithSourceRep(KWFileRep* source) {
    return std::shared_ptr<KWFSInfo>(new KWFSInfo(source));
}
