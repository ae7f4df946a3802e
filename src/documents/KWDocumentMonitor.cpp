// The monitor table, the poll passes, and the ends of a watch.
#include "documents/KWDocumentMonitor.h"

#include "documents/KWDocumentMonitorPaths.h"
#include "documents/KWDocumentMonitorState.h"
#include "model/KWFileSystemRep.h"
#include "platform/Alert.h"
#include "platform/FileManager.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/RunLoop.h"
#include "platform/Workspace.h"

#include <sys/stat.h>
#include <unistd.h>

namespace {

// An application that ends this soon after it was started, successfully and with the copy
// unchanged, handed the document to a copy of itself that was already running.
constexpr double kHandOverSeconds = 5.0;
// A copy unreadable on more polls than this in a row is given up.
constexpr int kMaxUnreadablePolls = 5;

// The one target every poll pass is scheduled on.
const char* const kPollOwner = "KWDocumentMonitor";

}  // namespace

namespace kwdocs {

MonitorState& state() {
    static MonitorState s;
    return s;
}

// Keeps at most one pass pending, so callers may ask freely. The interval is read when a pass is
// scheduled; a new value from setPollInterval() does not move a pass already waiting.
void schedulePass() {
    if (kw::hasPendingPerform(kPollOwner, "monitorLoop", nullptr)) return;
    kw::performAfterDelay(kPollOwner, "monitorLoop", nullptr, state().pollInterval, false,
                          []() { KWDocumentMonitor::monitorLoop(); });
}

}  // namespace kwdocs

using kwdocs::MonitorState;
using kwdocs::schedulePass;
using kwdocs::state;

std::optional<KWDocumentStamp> KWDocumentStamp::of(const std::string& path) {
    struct stat st;
    // lstat() reports a link as a link, so a copy replaced by a symbolic link has no stamp and
    // counts as unreadable, as do sockets, pipes and devices.
    if (::lstat(path.c_str(), &st) != 0 || !(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))) return std::nullopt;
    if (::access(path.c_str(), R_OK) != 0) return std::nullopt;
    return KWDocumentStamp{st.st_mtim, st.st_size, st.st_ino, st.st_dev};
}

// ---- The table -----------------------------------------------------------------------------

void KWDocumentMonitor::install() {
    MonitorState& s = state();
    // Without this guard a second call would add the observers again, and each ended application
    // or closing connection would be handled twice.
    if (s.installed) return;
    s.installed = true;
    KWFileRep::setDocumentOpener(
        [](const KWFileRepPtr& rep, int monitor) { return openNewDocument(rep, monitor) != nullptr; });
    kw::Workspace::shared().addTerminationObserver(&s, [](const kw::WorkspaceTermination& t) { workspaceAppQuit(t); });
    kw::privateNotificationCenter().addObserver(&s, KWFileSystemRep::kWillCloseNotification, nullptr,
                                                [](const kw::Notification& n) {
                                                    closeDocumentsForFsRep(static_cast<const KWFileSystemRep*>(n.object));
                                                });
}

void KWDocumentMonitor::resetForTesting() {
    MonitorState& s = state();
    for (auto& [path, m] : s.table) {
        // Observers and performs are keyed by the monitor's raw address, so they have to go before
        // the table lets the monitors be destroyed.
        kw::privateNotificationCenter().removeObserver(m.get());
        kw::cancelAllPerforms(m.get());
    }
    s.table.clear();
    kw::cancelAllPerforms(kPollOwner);
    s.pollInterval = 2.0;
    s.editorCommand.clear();
    s.editorAttached = false;
    s.handOver = nullptr;
}

KWDocumentMonitor::Ptr KWDocumentMonitor::create(const KWFileRepPtr& rep, const std::string& docPath,
                                                 const std::string& directory) {
    // The constructor is private, which rules out make_shared. The shared pointer must exist
    // before a callback takes a weak pointer to the monitor.
    Ptr m(new KWDocumentMonitor());
    m->fileRep_ = rep;
    m->docPath_ = docPath;
    m->directory_ = directory;
    // The host's name is copied now because release() may need it for its message after the
    // connection has gone.
    if (KWFileSystemRep* fs = rep->fsRep()) m->hostName_ = fs->remoteHostName();
    auto& table = state().table;
    // A monitor displaced from the table is no longer seen by the poll, so its observers and
    // queued work are withdrawn here; release() will not do it.
    if (auto old = table.find(docPath); old != table.end()) {
        kw::privateNotificationCenter().removeObserver(old->second.get());
        kw::cancelAllPerforms(old->second.get());
    }
    table[docPath] = m;
    return m;
}

KWDocumentMonitor::Ptr KWDocumentMonitor::newInstanceFor(const KWFileRepPtr& rep, int needNotification) {
    auto copy = kwdocs::copyPathForRep(*rep);
    if (!copy) return nullptr;
    Ptr m = create(rep, copy->path, copy->directory);
    if (needNotification) {
        // The observer holds a weak pointer, so waiting for an arrival does not keep the monitor
        // alive once it has left the table.
        std::weak_ptr<KWDocumentMonitor> weak = m;
        kw::privateNotificationCenter().addObserver(m.get(), "KW_INIT_" + std::to_string(rep->identity()), rep.get(),
                                                    [weak](const kw::Notification& n) {
                                                        if (auto self = weak.lock()) self->documentArrivedNotify(n);
                                                    });
    }
    return m;
}

KWDocumentMonitor::Ptr KWDocumentMonitor::monitorForPath(const std::string& docPath) {
    auto& table = state().table;
    auto it = table.find(docPath);
    return it == table.end() ? nullptr : it->second;
}

KWDocumentMonitor::Ptr KWDocumentMonitor::monitorForDoc(const KWFileRep& rep) {
    auto path = localPathForRep(rep);
    return path ? monitorForPath(*path) : nullptr;
}

// Returns a copy of the list that shares ownership, so callers can go on looping while the table
// gains or loses entries.
std::vector<KWDocumentMonitor::Ptr> KWDocumentMonitor::monitors() {
    std::vector<Ptr> out;
    for (const auto& [path, m] : state().table) out.push_back(m);
    return out;
}

std::string KWDocumentMonitor::documentRootDirectory() { return kwdocs::documentRootDirectory(); }

std::optional<std::string> KWDocumentMonitor::localPathForRep(const KWFileRep& rep) {
    auto copy = kwdocs::copyPathForRep(rep);
    if (!copy) return std::nullopt;
    return copy->path;
}

void KWDocumentMonitor::setPollInterval(double seconds) { state().pollInterval = seconds; }
double KWDocumentMonitor::pollInterval() { return state().pollInterval; }

void KWDocumentMonitor::setEditorCommand(std::vector<std::string> command, bool attached) {
    state().editorCommand = std::move(command);
    state().editorAttached = attached;
}

void KWDocumentMonitor::setHandOverHandler(std::function<void(const Ptr&)> handler) { state().handOver = std::move(handler); }

// ---- Closing -------------------------------------------------------------------------------

void KWDocumentMonitor::closeDocumentsForFsRep(const KWFileSystemRep* fs) {
    for (const Ptr& m : monitors()) {
        if (!m->fileRep_ || m->fileRep_->fsRep() != fs) continue;
        // The status changes at once, so a copy that arrives or an opening that was queued before
        // the deferred call runs stops at its Closed check.
        m->monitorStatus_ = Closed;
        std::string path = m->docPath_;
        // The path is captured instead of the monitor, and looked up again when the call runs; a
        // monitor that has left the table by then is skipped.
        kw::queueSelectorWith(kPollOwner, "closeDocumentWithDocPath", m.get(), [path]() { closeDocumentWithDocPath(path); });
    }
}

void KWDocumentMonitor::closeDocumentWithDocPath(const std::string& path) {
    if (Ptr m = monitorForPath(path)) m->documentClosed(0);
}

void KWDocumentMonitor::documentClosed(int flag) {
    kw::trace(3, "KWDocumentMonitor:documentClosed: - %s %d\n", docPath_.c_str(), flag);
    // The count is tested before it is raised: six unreadable polls in a row find 0 to 5 and leave
    // 6 behind, and the seventh finds 6, which is above 5, and closes. A readable poll in between
    // sets the count back to 0.
    if (flag == 0 || closeCount_ > kMaxUnreadablePolls) monitorStatus_ = Closed;
    if (flag != 0) ++closeCount_;
    // Closing only marks the monitor. The pass scheduled here does the removal, so callers can
    // keep using the monitor after this returns.
    if (monitorStatus_ == Closed) schedulePass();
}

std::optional<std::string> KWDocumentMonitor::cleanTempDirectoryForFSRep(const KWFileSystemRep* fs) {
    std::string error;
    // Reasons are gathered in one string from both finding the directory and emptying it. An empty
    // directory name skips the removal, so a failed lookup does not turn into deleting some other
    // path.
    if (!fs) {
        std::string root = kwdocs::documentRootDirectory(&error);
        if (!root.empty()) kwdocs::removeDirectoryContents(root, &error);
    } else {
        std::string dir = kwdocs::connectionDirectory(*fs, &error);
        std::string why;
        if (!dir.empty() && kw::pathExists(dir) && !kw::removeRecursively(dir, &why)) error += why + "\n";
    }
    if (error.empty()) return std::nullopt;
    return error;
}

// A monitor that was itself handed over has launch_ 0, but its handedTo_ still names a running
// process. With one document on launch 7 and another handed to 7, either of them yields 7 when
// launch 9 ends.
uint64_t KWDocumentMonitor::runningLaunchOf(const std::string& app, uint64_t ended) {
    for (const Ptr& o : monitors()) {
        if (o->appName_ != app) continue;
        if (o->launch_ != 0 && o->launch_ != ended) return o->launch_;
        if (o->handedTo_ != 0 && o->handedTo_ != ended) return o->handedTo_;
    }
    return 0;
}

void KWDocumentMonitor::workspaceAppQuit(const kw::WorkspaceTermination& t) {
    kw::trace(2, "%s quit\n", t.application.c_str());
    // Whether the program that ended only handed its document on, and to which opening.
    bool handedOn = false;
    uint64_t runner = 0;
    for (const Ptr& m : monitors()) {
        if (m->launch_ == 0 || m->launch_ != t.launch) continue;
        m->launch_ = 0;
        // A copy that cannot be read gives no stamp and counts as unchanged, so only a readable
        // copy with a different stamp proves editing.
        auto now = KWDocumentStamp::of(m->docPath_);
        // Any save since the copy came shows that the editing happened in this program.
        bool changed = now && now != m->arrivedStamp_;
        // An end after 2 seconds with the copy untouched is quick; after 2 seconds with a saved
        // change, or after 60 seconds, it is the real end of the editing.
        bool quick = t.exit.seconds < kHandOverSeconds && !changed;
        if (quick) {
            handedOn = true;
            // launch_ was cleared above and the ended launch is excluded as well, since other
            // monitors may still carry that number.
            runner = runningLaunchOf(m->appName_, t.launch);
        }
        if (quick && !t.exit.ok()) {
            kw::runAlert("Alert", "Workspace failed to open " + m->docPath_ + "\n" + t.exit.reason(t.application));
            m->documentClosed(0);
            continue;
        }
        // A command of the user's own ends the editing whenever it ends.
        if (quick && state().editorCommand.empty()) {
            kw::trace(2, "%s handed %s over\n", t.application.c_str(), m->docPath_.c_str());
            // If no other opening of the application is known, runner is 0 and no later
            // termination matches this monitor. It stays Monitored until its copy disappears or
            // the connection closes.
            m->handedTo_ = runner;
            if (state().handOver) state().handOver(m);
            continue;
        }
        m->endWatch();
    }
    // The documents handed to this program follow it: on to the one it handed its own to,
    // or to their end with it.
    for (const Ptr& m : monitors()) {
        // Suppose B was handed to launch 4. If 4 ends after long use, B's watch ends too; if 4
        // ended quickly and launch 2 still runs the same application, B now follows 2.
        if (m->handedTo_ == 0 || m->handedTo_ != t.launch) continue;
        if (handedOn)
            m->handedTo_ = runner;
        else
            m->endWatch();
    }
}

void KWDocumentMonitor::endWatch() {
    launch_ = 0;
    handedTo_ = 0;
    // The last save may have come after the last poll.
    auto now = KWDocumentStamp::of(docPath_);
    // If the poll has already seen the last change, the stamps agree and its queued save is left
    // in place; isBusy() then holds the monitor until that save has run.
    if (now && now != modificationDate_ && monitorStatus_ == Monitored) {
        modificationDate_ = now;
        // The direct call below takes the place of a save still in the queue, so the same change
        // is not sent twice.
        kw::cancelPerform(this, "documentModified", nullptr);
        documentModified();
    }
    documentClosed(0);
}

// ---- Polling -------------------------------------------------------------------------------

bool KWDocumentMonitor::isBusy() const {
    // A monitor released while this is true would lose the queued save and have its copy removed
    // under a running one.
    return saving_ || kw::hasPendingPerform(this, "documentModified", nullptr);
}

bool KWDocumentMonitor::hasUnsavedChanges() const {
    auto now = KWDocumentStamp::of(docPath_);
    // Without a saved stamp the copy has not fully arrived, and without a current one there is
    // nothing readable to keep; both count as no unsaved changes.
    return now && savedStamp_ && *now != *savedStamp_;
}

// Runs for Closed and OpenedUnmonitored monitors, but only Closed ones lose their copy; an
// unwatched document stays on disk for the application that has it open.
void KWDocumentMonitor::release() {
    kw::trace(1, "RELEASING MONITOR %s\n", docPath_.c_str());
    // A selection has no copy of its own; a copy the host never got all of is kept.
    if (monitorStatus_ == Closed && fileRep_ && !fileRep_->isMultiple()) {
        if (hasUnsavedChanges()) {
            kw::runAlert("Alert", docPath_ + " holds changes that were not saved back to " + hostName_ +
                                      ". The changed copy is kept there.");
        } else if (kw::pathExists(docPath_) && kwdocs::isInsideDocumentRoot(docPath_)) {
            kw::removeRecursively(docPath_);
        }
    }
    kw::privateNotificationCenter().removeObserver(this);
    kw::cancelAllPerforms(this);
    auto& table = state().table;
    // Another monitor may have taken over this path, so the entry is erased only if it is this
    // one. The erase can drop the table's last reference; the list held by monitorLoop() keeps the
    // object alive until this returns.
    if (auto it = table.find(docPath_); it != table.end() && it->second.get() == this) table.erase(it);
}

void KWDocumentMonitor::monitorLoop() {
    // Releasing comes first and the table is listed afresh afterwards, so the comparison below
    // does not meet monitors that have just left.
    std::vector<Ptr> all = monitors();
    for (auto it = all.rbegin(); it != all.rend(); ++it) {
        const Ptr& m = *it;
        if ((m->monitorStatus_ == Closed || m->monitorStatus_ == OpenedUnmonitored) && !m->isBusy()) m->release();
    }
    bool watched = false;
    for (const Ptr& m : monitors()) {
        if (m->monitorStatus_ != Monitored) continue;
        watched = true;
        kw::trace(3, "Monitoring %s\n", m->docPath_.c_str());
        auto now = KWDocumentStamp::of(m->docPath_);
        // The old stamp is kept while the copy is unreadable. An editor that removes and rewrites
        // the file is therefore noticed as a change once the file is back.
        if (!now) {
            m->documentClosed(1);
            continue;
        }
        m->resetCloseCount();
        if (now != m->modificationDate_) {
            kw::trace(2, "Modification Detected %s\n", m->docPath_.c_str());
            // Queued: a burst of saves gives one save back.
            std::weak_ptr<KWDocumentMonitor> weak = m;
            kw::queueSelector(m.get(), "documentModified", [weak]() {
                if (auto self = weak.lock()) self->documentModified();
            });
            // Recording the new stamp at once keeps the next pass from reporting the same change
            // again, even if the save has not run yet.
            m->modificationDate_ = now;
        }
    }
    // Closed monitors still waiting for their save back are released by a later pass.
    bool waiting = false;
    for (const Ptr& m : monitors())
        if (m->monitorStatus_ == Closed || m->monitorStatus_ == OpenedUnmonitored) waiting = true;
    // Monitors still copying or starting do not keep the polling alive; openDocInWorkspace()
    // schedules a pass once they are open. With nothing watched or waiting, the passes stop.
    if (watched || waiting) schedulePass();
}
