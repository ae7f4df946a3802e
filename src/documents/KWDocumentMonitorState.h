// The monitors' class-wide state, shared by the files of KWDocumentMonitor.
#pragma once

#include "documents/KWDocumentMonitor.h"

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace kwdocs {

struct MonitorState {
    // Copy path to monitor; the table holds its monitors.
    std::map<std::string, KWDocumentMonitor::Ptr> table;
    double pollInterval = 2.0;
    bool installed = false;
    std::vector<std::string> editorCommand;
    bool editorAttached = false;
    std::function<void(const KWDocumentMonitor::Ptr&)> handOver;
};

MonitorState& state();
// Schedules a poll pass unless one is waiting.
void schedulePass();

}  // namespace kwdocs
