// Opening: the copy is fetched from the host into the Local File Viewer's model of its
// directory, made private to the user, and opened in the application the user or the
// desktop chose.
#include "documents/KWDocumentMonitor.h"

#include "documents/KWDocumentMonitorPaths.h"
#include "documents/KWDocumentMonitorState.h"
#include "model/KWFileSystemRep.h"
#include "model/KWMultipleRep.h"
#include "platform/Alert.h"
#include "platform/FileManager.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/RunLoop.h"
#include "platform/UserDefaults.h"
#include "platform/Workspace.h"
#include "util/PathAdditions.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool readable(const std::string& path) { return ::access(path.c_str(), R_OK) == 0; }

// Owner read and write for a file, and search for a package's directory: the copy is no
// one else's business, and never executable.
bool makePrivate(const std::string& path, bool directory) {
    return ::fchmodat(AT_FDCWD, path.c_str(), directory ? 0700 : 0600, AT_SYMLINK_NOFOLLOW) == 0;
}

// The file a package is opened through: its "TXT.rtf" for "rtfd", else the last entry
// with the package's own extension, or the package itself.
std::string packageDocument(const std::string& package) {
    std::string extension = kw::pathExtension(kw::lastPathComponent(package, '/'));
    if (extension == "rtfd") {
        std::string text = package + "/TXT.rtf";
        return readable(text) ? text : package;
    }
    std::string chosen = package;
    std::vector<std::string> pending{""};
    while (!pending.empty()) {
        std::string rel = pending.back();
        pending.pop_back();
        auto names = kw::directoryEntries(package + (rel.empty() ? "" : "/" + rel));
        if (!names) continue;
        for (const std::string& name : *names) {
            std::string entry = rel.empty() ? name : rel + "/" + name;
            std::string full = package + "/" + entry;
            struct stat st;
            // lstat() keeps links to directories out of the walk, so a link that points back up
            // the package cannot make it endless.
            if (::lstat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) pending.push_back(entry);
            if (extension.empty() || kw::pathExtension(name) != extension) continue;
            // One unreadable match ends the search, and the application is given the whole package
            // instead of a part of it.
            if (!readable(full)) return package;
            chosen = full;
        }
    }
    return chosen;
}

}  // namespace

using kwdocs::schedulePass;
using kwdocs::state;

// Checks run from harmless to destructive: the path, an opening under way, the user's consent, and
// only then the removal of the old copy. Failures up to the creation of the directory leave an
// existing monitor's status and stamps as they were.
KWDocumentMonitor::Ptr KWDocumentMonitor::openNewDocument(const KWFileRepPtr& rep, int monitor) {
    std::string why;
    auto copy = kwdocs::copyPathForRep(*rep, &why);
    if (!copy) {
        kw::logFailure("KWDocumentMonitor", "openNewDocument:monitor:", "Bad Path, cannot open file");
        kw::runAlert("Alert", "Cannot open " + rep->description() + ": " + why);
        return nullptr;
    }
    const std::string& path = copy->path;
    kw::trace(2, "docPath: %s\n", path.c_str());
    Ptr existing = monitorForPath(path);
    // An opening under way is not started twice.
    if (existing && (existing->monitorStatus_ == Copying || existing->monitorStatus_ == Starting)) return existing;
    // Fetching the file again replaces the copy: changes the host never got are asked about.
    if (existing && existing->hasUnsavedChanges() &&
        kw::runAlert("Alert", path + " holds changes that were not saved back to " + existing->hostName_ +
                                  ". Open the file from the host again, and lose them?",
                     "Cancel", "Open Again") != kw::AlertAlternate)
        return nullptr;
    std::string error;
    // A selection has no copy of its own, so there is nothing to remove for it. For a single file
    // the old copy has to go before the new one is fetched to the same path.
    if (!rep->isMultiple() && kw::pathExists(path) && !kw::removeRecursively(path, &error)) {
        kw::runAlert("Alert", rep->fullPath() + " already exist in the temporary directory on the local host at:" + path +
                                  " and cannot be removed for the folowing reason:\n" + error + ".\nDocument opening failed");
        return nullptr;
    }
    if (!kwdocs::makeCopyDirectory(copy->directory, &error)) {
        kw::logFailure("KWDocumentMonitor", "openNewDocument:monitor:", error);
        kw::runAlert("Alert", "Cannot create " + copy->directory + " on Local Host, Document Opening Aborted");
        return nullptr;
    }
    Ptr m = existing ? existing : newInstanceFor(rep, 1);
    if (!m) return nullptr;
    // A save queued for the old copy would otherwise run while the new one is being fetched over
    // it.
    kw::cancelPerform(m.get(), "documentModified", nullptr);
    m->monitorStatus_ = Starting;
    m->monitors_ = monitor != 0;
    // Clearing launch_ and handedTo_ detaches the monitor from the program of an earlier opening;
    // that program's end would otherwise close the new watch.
    m->launch_ = 0;
    m->handedTo_ = 0;
    // With the stamps gone, hasUnsavedChanges() answers false while the new copy is incomplete.
    // documentArrived() sets them again.
    m->arrivedStamp_.reset();
    m->savedStamp_.reset();
    m->modificationDate_.reset();
    if (!m->openDocument()) {
        m->documentClosed(0);
        return nullptr;
    }
    if (monitor) return m;
    // Replaces the Copying set by openDocument(). openDocInWorkspace() reads this status to decide
    // between OpenedUnmonitored and Monitored, so leaving Copying here would start a watch nobody
    // asked for.
    m->monitorStatus_ = OpenUnmonitored;
    return nullptr;
}

// Registers the operation with the rep first, since the connection needs its key to copy under.
// The callback holds a weak pointer, so an operation that outlives the monitor does nothing to it.
int KWDocumentMonitor::openDocument() {
    KWOpInfo info;
    info.argument = fileRep_;
    std::weak_ptr<KWDocumentMonitor> weak = weak_from_this();
    info.whenEnded = [weak](bool arrived) {
        if (auto self = weak.lock()) self->copyEnded(arrived);
    };
    auto key = fileRep_->startOperation(KWOpOpenDocumentPlan, fileRep_, info, true, true);
    if (!key) return 0;
    // Set before the connection is asked, so that an end reported during that call already finds
    // the monitor in Copying.
    monitorStatus_ = Copying;
    KWFileSystemRep* fs = fileRep_->fsRep();
    if (!fs || fs->openRemoteDocument(fileRep_, directory_, *key) == 0) {
        // The operation was registered but no copy started, so it has to be ended here; no
        // transfer exists that would do it.
        fileRep_->operationFinished(*key, std::nullopt, 2);
        return 0;
    }
    return 1;
}

void KWDocumentMonitor::copyEnded(bool arrived) {
    // An arrival is told by its notification.
    if (arrived || monitorStatus_ == Closed) return;
    // Only a monitor still waiting for its copy is closed. One already open keeps its watch, as
    // its document does not depend on this operation any more.
    if (monitorStatus_ == Copying || monitorStatus_ == Starting || monitorStatus_ == OpenUnmonitored) documentClosed(0);
}

void KWDocumentMonitor::documentArrivedNotify(const kw::Notification& notification) {
    if (!fileRep_ || notification.object != fileRep_.get()) return;
    // A single file goes straight on to be opened. For a selection, this one notification stands
    // for all its files, which is why the members below are made without an observer of their own
    // and told of their arrival directly.
    if (!fileRep_->isMultiple()) {
        documentArrived();
        return;
    }
    auto selection = std::static_pointer_cast<KWMultipleRep>(fileRep_);
    for (const KWFileRepPtr& file : selection->filesToOpen()) {
        Ptr member = newInstanceFor(file, 0);
        if (!member) continue;
        // Each member is watched as the selection was asked to be, no more.
        member->monitors_ = monitors_;
        // The status carries the choice through the opening: Copying ends as Monitored,
        // OpenUnmonitored as OpenedUnmonitored.
        member->monitorStatus_ = monitors_ ? Copying : OpenUnmonitored;
        member->documentArrived();
    }
    // The selection's monitor has done its work once the members have theirs. Closing it deletes
    // no files, as release() passes over copies of a multiple rep.
    documentClosed(0);
}

void KWDocumentMonitor::documentArrived() {
    struct stat st;
    bool there = ::lstat(docPath_.c_str(), &st) == 0 && (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode));
    // The mode is set before the readability check below, so a file that came from the host
    // without read permission for its owner can still be opened.
    if (there && monitorStatus_ != Closed && !makePrivate(docPath_, S_ISDIR(st.st_mode)))
        kw::runAlert("Alert", "Failed to set write permission on " + docPath_ + ", editing this document may fail");
    if (!there || !readable(docPath_)) {
        kw::runAlert("Error", "Failed to copy file to local system, aborting...");
        documentClosed(0);
        return;
    }
    // The connection may have closed during the copy. No stamps are set then, so the copy counts
    // as having no unsaved changes and release() removes it.
    if (monitorStatus_ == Closed) return;
    modificationDate_ = KWDocumentStamp::of(docPath_);
    // All three stamps start equal: the poll sees no change, hasUnsavedChanges() answers false,
    // and workspaceAppQuit() can tell an untouched copy from an edited one.
    arrivedStamp_ = savedStamp_ = modificationDate_;
    std::weak_ptr<KWDocumentMonitor> weak = weak_from_this();
    // Opening waits for the run loop, and release() cancels it along with the monitor's other
    // performs if the monitor goes first.
    kw::queueSelector(this, "openDocInWorkspace", [weak]() {
        if (auto self = weak.lock()) self->openDocInWorkspace();
    });
}

// The first rule that fits wins: the user's command, then the hidden-file default, then the
// desktop's choice. ".profile" with no application of its own gets the default, while "notes.txt"
// gets what the desktop names. The result is empty when the default is needed but not set.
std::string KWDocumentMonitor::chooseApplication(const std::string& path) const {
    // Only the command's last path component serves as the name, so "/usr/bin/vi" is known as "vi"
    // when openings of the same application are compared.
    if (!state().editorCommand.empty()) return kw::lastPathComponent(state().editorCommand.front(), '/');
    std::string hiddenApp = kw::UserDefaults::standard().stringForKey("KWAppForHiddenFiles");
    auto app = kw::Workspace::shared().applicationForFile(path);
    kw::trace(3, "WM returns: %s\n", app ? app->name.c_str() : "");
    // The desktop's file manager and terminal are no application of the document's own.
    bool desktopItself = app && app->kind != kw::WorkspaceApplication::Document;
    std::string name = kw::lastPathComponent(path, '/');
    if (!name.empty() && name.front() == '.' && (!app || desktopItself)) {
        kw::trace(3, "Using Default Hidden App: %s\n", hiddenApp.c_str());
        return hiddenApp;
    }
    // The rep is asked because the copy cannot tell: makePrivate() has taken the execute bits off.
    // An executable goes to the default application even if the desktop names another.
    if (desktopItself || fileRep_->isExecutable()) return hiddenApp;
    if (app && !app->name.empty()) return app->name;
    kw::trace(2, "Using Default App: %s\n", hiddenApp.c_str());
    return hiddenApp;
}

void KWDocumentMonitor::openDocInWorkspace() {
    // The monitor may have been closed between queueing this call and running it.
    if (monitorStatus_ == Closed) return;
    struct stat st;
    std::string path = docPath_;
    if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) path = packageDocument(docPath_);
    // A name set beforehand, or left from an earlier opening of this monitor, is kept; the choice
    // is made only when there is none.
    if (appName_.empty()) appName_ = chooseApplication(path);
    if (!readable(path)) {
        kw::logFailure("KWDocumentMonitor", "openDocInWorkspace", "Cannot read " + path);
        documentClosed(0);
        return;
    }
    if (appName_.empty()) {
        kw::runAlert("Alert", "No application is set to open " + path + " with (KWAppForHiddenFiles)");
        documentClosed(0);
        return;
    }
    kw::Workspace& workspace = kw::Workspace::shared();
    std::string error;
    const auto& command = state().editorCommand;
    if (!command.empty()) {
        launch_ = workspace.openFileWithCommand(path, command, state().editorAttached, appName_, &error);
    } else {
        launch_ = workspace.openFile(path, appName_, &error);
        std::string shortName = kw::lastPathComponent(appName_, '/');
        // A full path that the workspace could not open is tried once more by its last component:
        // "/opt/bin/gimp" becomes "gimp". A plain name is not tried twice.
        if (!launch_ && shortName != appName_) launch_ = workspace.openFile(path, shortName, &error);
    }
    // The opening's number doubles as the success flag, 0 meaning failure. A number above 0 is
    // what workspaceAppQuit() later compares with the ended launch.
    if (!launch_) {
        kw::runAlert("Alert", "Workspace failed to open " + path + (error.empty() ? std::string() : "\n" + error));
        documentClosed(0);
        return;
    }
    if (monitorStatus_ == OpenUnmonitored)
        monitorStatus_ = OpenedUnmonitored;
    else
        monitorStatus_ = Monitored;
    // Polling may have stopped while nothing was watched, so it is started again here. For an
    // unwatched document the same pass removes the monitor and leaves the copy.
    schedulePass();
}
