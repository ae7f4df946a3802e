// Finding the viewer of a connection once one of its columns lists a directory.
#pragma once

#include "UiFixture.h"

#include <string>

namespace kwuitest {

// The viewer of the connection to `host` whose column lists `dir` with entries, and those
// entries' names; none while there is no such column.
inline KWDisplayManager* viewerListing(const std::string& host, const std::string& dir, Names* names) {
    for (KWDisplayManager* v : KWDisplayManager::allViewers()) {
        if (!v->fileSystemRep() || v->fileSystemRep()->remoteHostName() != host || !v->browserView()) continue;
        for (int c = 0; c < v->browserView()->numColumns(); ++c) {
            KWBrowserMatrix* col = v->browserView()->column(c);
            if (!col || !col->directoryRep() || col->directoryRep()->fullPath() != dir) continue;
            *names = titles(col);
            if (!names->empty()) return v;
        }
    }
    return nullptr;
}

}  // namespace kwuitest
