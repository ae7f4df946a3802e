// A small protocol for driving the operation engine in tests: a remote-like document over an
// in-memory host, its reps and its operation class, a handle pool of real socket pairs, and
// a local document over a real temporary directory, so that transfers write real files.
// Also the viewer, viewer factory and application stand-ins a document talks to.
#pragma once

#include "engine/KWConnection.h"
#include "engine/KWFileHandle.h"
#include "model/KWDocumentController.h"
#include "model/KWFileRep.h"
#include "model/KWFileSystemRep.h"
#include "model/KWViewer.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace kwtest {

// ---- The in-memory host -------------------------------------------------------------------

struct MemNode {
    enum Kind { Dir, File, Link };
    Kind kind = File;
    std::string contents;
    int mode = 0644;
    std::string owner = "me";
    std::string group = "staff";
    std::string linkTo;
    bool linkToDirectory = false;
    std::map<std::string, std::shared_ptr<MemNode>> children;  // listed in name order
};

// Directories, files and links by absolute "/"-separated path. The test builds it and the
// workers change it; every access takes the host's lock. Failures are injected by path and
// stay until cleared. Entries with no read bit fail to list and to read ("Permission denied").
class MemHost {
public:
    MemHost();
    ~MemHost();

    void mkdir(const std::string& path, int mode = 0755);  // with its parents
    void file(const std::string& path, const std::string& contents, int mode = 0644, const std::string& owner = "me");
    void link(const std::string& path, const std::string& target, bool toDirectory = false);
    // The directory at `existing` appears under `path` as well: a tree that loops, as a
    // listing that follows links shows one.
    void alias(const std::string& path, const std::string& existing);
    // A file under any name at all, as a hostile or broken host may list one.
    void rawFile(const std::string& dir, const std::string& name, const std::string& contents);

    bool exists(const std::string& path) const;
    bool isDirectory(const std::string& path) const;
    std::optional<std::string> contents(const std::string& path) const;
    std::optional<int> mode(const std::string& path) const;
    std::vector<std::string> names(const std::string& dir) const;

    // What the operations do. Each answers an error text, empty on success.
    std::string list(const std::string& path, std::string& listing) const;
    // The file `name` of the directory `dir` (links to files are followed).
    std::string read(const std::string& dir, const std::string& name, std::string& contents) const;
    std::string remove(const std::string& path);
    std::string makeDirectory(const std::string& path);
    std::string makeFile(const std::string& path);
    std::string copy(const std::string& from, const std::string& to);
    std::string rename(const std::string& from, const std::string& to);
    std::string chmod(const std::string& path, int mode);
    // Puts a file's contents in place, with the mode given; counts the writes.
    std::string write(const std::string& path, const std::string& contents, int mode);
    int writes(const std::string& path) const;

    // `what` is one of "list", "read", "remove", "mkdir", "touch", "copy", "rename", "chmod",
    // "write".
    void fail(const std::string& what, const std::string& path, const std::string& text);
    void clearFailures();

private:
    std::shared_ptr<MemNode> find(const std::string& path) const;
    std::shared_ptr<MemNode> parentOf(const std::string& path, std::string& name) const;
    std::optional<std::string> failure(const std::string& what, const std::string& path) const;
    mutable std::mutex mutex_;
    std::shared_ptr<MemNode> root_;
    std::map<std::string, std::string> failures_;
    std::map<std::string, int> writes_;
};

// One line per entry: kind (d, f, l), mode in octal, owner, group, size, link target, 1 for
// a link to a directory, and the name last, tab separated.
std::string listingLine(const std::string& name, const MemNode& node);

// ---- The remote side ----------------------------------------------------------------------

class TestRemoteDocument;

// A connection to the test host: one end of a socket pair. The operation writes the bytes
// of a transfer into the far end and reads them back through the handle.
class TestHandle : public KWFileHandle {
public:
    TestHandle(int fd, int peer) : KWFileHandle(fd, fd), peer_(peer) {}
    ~TestHandle() override;
    int peer() const { return peer_; }

private:
    int peer_;
};

// A rep of the test host; it applies the listings its loads deliver.
class TestRep : public KWFileRep {
public:
    static std::shared_ptr<TestRep> create(int type, std::string name, KWFileSystemRep* fs);
    // Main thread only. Known names keep their reps.
    void applyListing(const std::string& listing);
    void operationFinished(const std::string& key, const KWData& data, int retCode) override;

    // Every operation that ended here: its code and result, in order.
    std::vector<std::pair<int, int>> finished;

protected:
    using KWFileRep::KWFileRep;
    friend class KWFileRep;
};

class TestOperation : public KWConnection {
public:
    TestRemoteDocument& doc() const;
    int executeThreadCommand(const std::string& key, int op, KWData& returnObject) override;

    int synchronousValidate(const KWFileRepPtr& rep, int chaseLinks, int needCD) override;
    int cdToDir(const std::string& path, const std::shared_ptr<KWFileHandle>& handle) override;
    int setPremissions(int perms, const KWFileRepPtr& rep) override;
    int transferRemoteToLocal(const KWFileRepPtr& rep) override;
    int transferLocalToRemote(const KWFileRepPtr& rep, double size, int isNewEmpty) override;
    int copyRep(const KWFileRepPtr& rep, const std::string& newName) override;
    int removeRep(const KWFileRepPtr& rep, const std::shared_ptr<KWFileHandle>& handle) override;
    int makeRemoteDirectory(const std::string& path) override;
    void reallyDeallocateHandle() override;

    std::string newName;  // of a rename
    std::atomic<int> forcedReleases{0};

private:
    int run(const std::string& key, int op, KWData& returnObject);
    int failWith(const std::string& text);
    std::map<const KWFileHandle*, std::string> cwd_;  // worker only
};

class TestRemoteDocument : public KWFileSystemRep {
public:
    explicit TestRemoteDocument(std::string hostName = "testhost");
    ~TestRemoteDocument() override;

    MemHost host;

    // The root and the home directory with its parents, as reps (main thread).
    void setUpTree(const std::string& homePath = "/home/me");
    // The rep of a path as far as the tree knows it: directories are made, files are
    // looked up in their (loaded) directory.
    KWFileRepPtr rep(const std::string& path);
    // Loads a directory through an operation and waits; answers whether it became valid.
    bool load(const std::string& path, double timeout = 5.0);

    // ---- What the test sets
    std::atomic<bool> hooksStart{true};  // false: every hook answers 0
    std::atomic<int> maxConnectionsValue{2};
    std::atomic<long long> availBlocks{976};  // the free-space figure; below 0 the load fails
    int transferStyleValue = 1;
    bool takesUploads = false;  // else an upload is not supported, as on a host without them
    std::string homePathForOpening = "/home/me";
    // The body of the opening operation (30); by default it sets up the tree.
    std::function<int(TestRemoteDocument&, std::string& errors)> homeLoader;
    void setConnectError(const std::string& text);
    // Every operation `op` ends at its start with this code and data.
    void forceResult(int op, int code, KWData data = std::nullopt);
    // Workers of `op` wait at their start until released; an abort ends the wait when
    // `honourAbort` is set.
    void hold(int op, bool honourAbort = true);
    void release(int op);
    bool waitUntilHeld(int op, double timeout = 5.0);
    // The transfer of `path` breaks after so many bytes, or stalls until aborted.
    void failTransferAfter(const std::string& path, long long bytes);
    void stallTransfer(const std::string& path);

    // ---- What the test reads
    int handlesLent() const;
    int handlesMade() const;
    std::vector<int> startedOps() const;
    // What the operations did on the host, in order: "rm /a", "mkdir /b", "chmod 755 /c" ...
    std::vector<std::string> journal() const;

    // ---- Worker side
    void note(const std::string& line);
    void noteStarted(int op);
    std::optional<std::pair<int, KWData>> forcedResult(int op) const;
    void passGate(int op, const std::function<bool()>& aborted);
    long long transferFailure(const std::string& path) const;  // -1: none
    bool stalls(const std::string& path) const;

    // ---- KWFileSystemRep
    std::string protocolName() const override { return "TEST"; }
    int transferStyle() const override { return transferStyleValue; }
    KWFileRepPtr newDirectoryRep(int type, const std::string& name) override;
    KWFileRepPtr newFileRep(int type, const std::string& name) override;
    std::string groupNameForID(int id) override { return id == 20 ? "staff" : "group" + std::to_string(id); }
    int loadHomeDirectory(std::string& errors) override;
    int validateDirectory(KWFileRep* rep, const std::string& key, int op) override;
    int getFileSystemInfoFor(KWGenericRep* rep, const std::string& key) override;
    int fileOp(int op, const KWFileRepPtr& target, const KWFileRepPtr& source, const std::string& key) override;
    int changeName(const KWFileRepPtr& rep, const std::string& newName, const std::string& key) override;
    int setPerms(int mode, const KWFileRepPtr& rep, int recursive, int changedFlag, int directories, int files,
                 const std::string& key) override;
    int remoteToLocal(const KWFileRepPtr& source, const KWFileRepPtr& target, int op, const std::string& key) override;
    int localToRemote(const KWFileRepPtr& source, const KWFileRepPtr& into, int op, const std::string& key) override;
    int remoteToRemoteStart(const KWFileRepPtr& source, const KWFileRepPtr& target, const std::string& key) override;
    int concludeRemoteToLocal(const std::shared_ptr<KWOperationObject>& op, int code) override;
    int concludeLocalToRemote(const std::shared_ptr<KWOperationObject>& op, int code) override;
    std::shared_ptr<KWFileHandle> getFileHandle(std::string& errors) override;
    void handleReleased(const std::shared_ptr<KWFileHandle>& handle) override;
    int maxConnections() const override { return maxConnectionsValue; }

private:
    int start(int op, const std::string& key, KWFileRepPtr source, KWFileRepPtr target,
              const std::function<void(TestOperation&)>& setup = {});

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::string connectError_;
    int lent_ = 0, made_ = 0;
    std::map<int, std::pair<int, KWData>> forced_;
    struct Gate {
        bool held = false;
        bool honourAbort = true;
        int waiting = 0;
    };
    std::map<int, Gate> gates_;
    std::map<std::string, long long> failAfter_;
    std::set<std::string> stalls_;
    std::vector<int> started_;
    std::vector<std::string> journal_;
};

// ---- The local side -----------------------------------------------------------------------

// A local directory rep: it reads the real directory at once when asked to load.
class TestLocalRep : public KWFileRep {
public:
    static std::shared_ptr<TestLocalRep> create(int type, std::string name, KWFileSystemRep* fs);
    bool isLocal() const override { return true; }
    int validate() override;
    int validateNow(bool notify) override;
    void operationFinished(const std::string& key, const KWData& data, int retCode) override;

    std::vector<std::pair<int, int>> finished;

protected:
    using KWFileRep::KWFileRep;
    friend class KWFileRep;
};

class TestLocalDocument : public KWFileSystemRep {
public:
    TestLocalDocument();
    bool isLocal() const override { return true; }
    bool hasPermissions() const override { return false; }
    KWFileRepPtr newDirectoryRep(int type, const std::string& name) override;
    KWFileRepPtr newFileRep(int type, const std::string& name) override;
    // The loaded rep of a local directory.
    KWFileRepPtr directory(const std::string& path);
};

// ---- What a document talks to -------------------------------------------------------------

class TestViewer : public KWViewer {
public:
    std::string savedPath;  // what stateDict reports as shown
    int updates = 0;
    int availSpaceShown = 0;
    std::vector<std::string> messages;
    std::vector<KWOpInfo> finished;
    kw::PLDict loadedState;
    bool stateLoaded = false;

    void updateDisplayFor(KWFileRep*) override {}
    void updateViewer() override { ++updates; }
    void displayAvailSpace() override { ++availSpaceShown; }
    void displayMessage(const std::string& message) override { messages.push_back(message); }
    kw::PLDict stateDict() const override;
    void loadFromDict(const kw::PLDict& state) override {
        loadedState = state;
        stateLoaded = true;
    }
    void repArrayFor(std::vector<std::shared_ptr<KWFileRep>>&) override {}
    void operationFinished(const KWOpInfo& info) override { finished.push_back(info); }
};

class TestViewerFactory : public KWViewerFactory {
public:
    struct Made {
        KWFileSystemRep* doc;
        KWFileRepPtr root;  // none for a restored viewer
        int type;
        KWFileRepPtr show;
        bool restored;
        std::shared_ptr<TestViewer> viewer;
    };
    std::vector<Made> made;
    std::shared_ptr<KWViewer> newViewer(KWFileSystemRep* doc, const KWFileRepPtr& root, int type,
                                        const KWFileRepPtr& show) override;
    std::shared_ptr<KWViewer> viewerForState(KWFileSystemRep* doc, const KWFileRepPtr& show) override;
};

class TestDocumentController : public KWDocumentController {
public:
    explicit TestDocumentController(std::string directory) : directory_(std::move(directory)) {}
    std::string appVersion() const override { return "2.60"; }
    std::string docPathForHost(const std::string& host, const std::string& user, const std::string& protocol) override;
    std::shared_ptr<KWFileSystemRep> localViewerDocument() override { return nullptr; }
    void freeDoc(KWFileSystemRep* doc) override { freed.push_back(doc); }
    void reRunLoginPanelFor(KWFileSystemRep* doc) override { loginAgain.push_back(doc); }
    void launchNewConnection(const std::shared_ptr<KWFileSystemRep>&) override {}

    std::vector<KWFileSystemRep*> freed;
    std::vector<KWFileSystemRep*> loginAgain;

private:
    std::string directory_;
};

}  // namespace kwtest
