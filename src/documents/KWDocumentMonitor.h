// Local editing of remote documents: a remote file (or the members of a selection) is
// copied into the private temporary directory, opened in a local application, and watched;
// each change of the copy is saved back to the host. The watch ends when the application
// quits, the copy disappears or the connection closes; the copy then goes, unless it holds
// changes the host never got. Everything here runs on the main thread.
#pragma once

#include "model/KWFileRep.h"

#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

class KWFileSystemRep;

namespace kw {
struct Notification;
struct WorkspaceTermination;
}  // namespace kw

// What the poll compares: the copy's date, size and file, as lstat gives them. An editor
// that saves by writing a new file and renaming it over the copy changes the file, whatever
// the dates say.
struct KWDocumentStamp {
    timespec modified{};
    off_t size = 0;
    ino_t inode = 0;
    dev_t device = 0;
    bool operator==(const KWDocumentStamp& o) const {
        return modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec && size == o.size &&
               inode == o.inode && device == o.device;
    }
    // The stamp of a readable regular file or directory at the path, links not followed.
    static std::optional<KWDocumentStamp> of(const std::string& path);
};

class KWDocumentMonitor : public std::enable_shared_from_this<KWDocumentMonitor> {
public:
    using Ptr = std::shared_ptr<KWDocumentMonitor>;

    enum Status : int {
        Closed = 0,             // the next poll pass removes the monitor (and the copy)
        Monitored = 1,          // the poll compares the copy's stamp
        Copying = 2,            // the copy is on its way from the host
        Starting = 3,           // an opening was asked for
        OpenUnmonitored = 4,    // opening without watching (the connection does not watch)
        OpenedUnmonitored = 5,  // the next poll pass removes the monitor, the copy stays
    };

    // ---- Class operations
    // Makes the reps' openings come here, and the word of ended applications and closing
    // connections. Safe to call more than once.
    static void install();
    // Starts opening a remote file or selection; with `monitor` set its changes are saved
    // back. Answers the monitor when it watches, else nothing.
    static Ptr openNewDocument(const KWFileRepPtr& rep, int monitor);
    // A monitor for the rep, entered in the table under its copy's path (in place of any
    // monitor there); with `needNotification` it waits for the copy's arrival.
    static Ptr newInstanceFor(const KWFileRepPtr& rep, int needNotification);
    static Ptr monitorForDoc(const KWFileRep& rep);
    static Ptr monitorForPath(const std::string& docPath);
    // The table's monitors, by path.
    static std::vector<Ptr> monitors();
    // A connection closes: its documents are closed.
    static void closeDocumentsForFsRep(const KWFileSystemRep* fs);
    static void closeDocumentWithDocPath(const std::string& path);
    // Removes the copies of one connection, or (with none) everything in the document root;
    // answers the reasons when something could not be removed.
    static std::optional<std::string> cleanTempDirectoryForFSRep(const KWFileSystemRep* fs);
    static std::string documentRootDirectory();
    // The copy's path of a rep, or nothing when it cannot have one.
    static std::optional<std::string> localPathForRep(const KWFileRep& rep);
    // The program of an opening has ended.
    static void workspaceAppQuit(const kw::WorkspaceTermination& termination);
    // One poll pass: closed monitors go, watched copies are compared.
    static void monitorLoop();

    // Seconds between poll passes (2); tests shorten it.
    static void setPollInterval(double seconds);
    static double pollInterval();
    // Copies open with this command (an editor of the terminal, `attached` to it) instead
    // of the application the desktop names; empty: the desktop's.
    static void setEditorCommand(std::vector<std::string> command, bool attached);
    // Told when the application of an opening ended at once, having handed the document to
    // a copy of itself that runs already. When that copy is an opening of ours, the watch
    // ends with it; otherwise the end of the editing cannot be seen, and by default the watch
    // goes on until the copy disappears or the connection closes.
    static void setHandOverHandler(std::function<void(const Ptr&)> handler);
    // Forgets every monitor and setting; for tests.
    static void resetForTesting();

    // ---- Instance operations
    // Starts the copy from the host; answers whether it started.
    int openDocument();
    void documentArrivedNotify(const kw::Notification& notification);
    void documentArrived();
    void openDocInWorkspace();
    // Saves the copy back to the host.
    void documentModified();
    // Flag 0 closes at once; otherwise the copy was found unreadable once more, and the
    // seventh time in a row closes.
    void documentClosed(int flag);
    void resetCloseCount() { closeCount_ = 0; }
    // The editing has ended: a change the poll has not seen yet goes to the host first,
    // then the watch ends.
    void endWatch();

    // ---- Fields
    const std::string& appName() const { return appName_; }
    void setAppName(std::string name) { appName_ = std::move(name); }
    const std::string& docPath() const { return docPath_; }
    void setDocPath(std::string path) { docPath_ = std::move(path); }
    const KWFileRepPtr& fileRep() const { return fileRep_; }
    void setFileRep(KWFileRepPtr rep) { fileRep_ = std::move(rep); }
    const std::optional<KWDocumentStamp>& modificationDate() const { return modificationDate_; }
    void setModificationDate(std::optional<KWDocumentStamp> stamp) { modificationDate_ = stamp; }
    int monitorStatus() const { return monitorStatus_; }
    void setMonitorStatus(int status) { monitorStatus_ = status; }
    int closeCount() const { return closeCount_; }
    void setCloseCount(int count) { closeCount_ = count; }
    // The directory the copy is made in.
    const std::string& directory() const { return directory_; }
    // Whether a save back is on its way.
    bool isSaving() const { return saving_; }
    // Whether the copy differs from what last reached the host.
    bool hasUnsavedChanges() const;

private:
    KWDocumentMonitor() = default;
    static Ptr create(const KWFileRepPtr& rep, const std::string& docPath, const std::string& directory);
    // Whether the monitor must stay while work of its own is under way.
    bool isBusy() const;
    // The copy from the host has ended; its arrival is told apart.
    void copyEnded(bool arrived);
    std::string chooseApplication(const std::string& path) const;
    // The opening of `app` other than `ended` that still runs here, or 0: a single-instance
    // application's one process holds every document handed to it.
    static uint64_t runningLaunchOf(const std::string& app, uint64_t ended);
    void saveBackFinished(bool saved);
    // The poll pass's end of a closed or unwatched monitor.
    void release();

    std::string appName_;
    std::string docPath_;
    KWFileRepPtr fileRep_;
    std::optional<KWDocumentStamp> modificationDate_;
    int monitorStatus_ = Closed;
    int closeCount_ = 0;

    std::string directory_;
    std::string hostName_;  // of the connection, which may be gone when the copy is kept
    bool monitors_ = true;  // the opening asked for watching (a selection's members follow it)
    uint64_t launch_ = 0;   // the workspace's opening whose end closes the watch
    uint64_t handedTo_ = 0;  // the running opening of the same application it was handed to
    std::optional<KWDocumentStamp> arrivedStamp_;  // the copy as it came from the host
    std::optional<KWDocumentStamp> savedStamp_;    // what the host has
    std::optional<KWDocumentStamp> sentStamp_;   // what the save back under way sends
    bool saving_ = false;
    bool saveAgain_ = false;  // the copy changed while a save back ran
};
