// Finding the viewer of a connection, and its column, once a directory's listing is in.
#pragma once

#include "UiFixture.h"

#include <string>

namespace kwuitest {

// The column of `v` that lists `dir` now, its listing in and not empty; none otherwise.
inline KWBrowserMatrix* listedColumn(KWDisplayManager& v, const std::string& dir) {
    for (int c = 0; v.browserView() && c < v.browserView()->numColumns(); ++c) {
        KWBrowserMatrix* col = v.browserView()->column(c);
        if (col && col->directoryRep() && col->directoryRep()->fullPath() == dir &&
            col->directoryRep()->repStatus() == KWStatusValid && col->lastRow() >= 0)
            return col;
    }
    return nullptr;
}

// The viewer of the connection to `host` with a column listing `dir`, and those entries'
// names; none while there is no such column.
inline KWDisplayManager* viewerListing(const std::string& host, const std::string& dir, Names* names) {
    for (KWDisplayManager* v : KWDisplayManager::allViewers()) {
        if (!v->fileSystemRep() || v->fileSystemRep()->remoteHostName() != host) continue;
        if (KWBrowserMatrix* col = listedColumn(*v, dir)) {
            *names = titles(col);
            return v;
        }
    }
    return nullptr;
}

}  // namespace kwuitest
