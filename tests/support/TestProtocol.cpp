/*
 * Plays a remote server and the client protocol that talks to it: an in-memory tree answers
 * shell-like commands, and engine operations run against it on worker threads. The document starts
 * an operation, which notes its number, waits at a gate if one is held, and returns a forced
 * result or does the work. Error texts of the tree become result code 2, and a listing travels
 * back as tab-separated text that the rep turns into children. The tree and the document each lock
 * a mutex of their own. Local reps read the real disk instead, and the viewer classes record what
 * was asked of them.
 */
#include "TestProtocol.h"

#include "TestSupport.h"

#include "engine/KWProcessPanelManager.h"
#include "engine/KWThreadArgument.h"
#include "platform/RunLoop.h"
#include "util/PathAdditions.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <set>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kwtest {

namespace {

// Components that are just the separator are dropped, so "/a/b" leaves a and b, and "/" leaves
// nothing. parentOf() relies on that empty result to recognise the root.
std::vector<std::string> components(const std::string& path) {
    std::vector<std::string> parts;
    for (const std::string& p : kw::pathComponentsWithSeparator(path, '/'))
        if (p != "/") parts.push_back(p);
    return parts;
}

std::string join(const std::string& dir, const std::string& name) { return kw::stringByAppendingPathComponent(dir, name, '/'); }

std::string parentPath(const std::string& path) { return kw::stringByDeletingLastPathComponent(path, '/').value_or("/"); }

// One read bit of the three is enough: 0400 and 0004 pass, 0200 does not. The owner is not
// compared with anyone.
bool readable(const MemNode& n) { return (n.mode & 0444) != 0; }

std::shared_ptr<MemNode> deepCopy(const MemNode& n) {
    // Copying the node copies its map of shared pointers, so the children are still those of the
    // source until the loop replaces each one. The source must not contain itself through alias(),
    // as the recursion follows every child.
    auto c = std::make_shared<MemNode>(n);
    for (auto& [name, child] : c->children) child = deepCopy(*child);
    return c;
}

}  // namespace

// ---- MemHost -------------------------------------------------------------------------------

MemHost::MemHost() : root_(std::make_shared<MemNode>()) {
    root_->kind = MemNode::Dir;
    root_->mode = 0755;
}

MemHost::~MemHost() {
    // An alias can make a directory its own descendant: empty every directory so that no
    // cycle outlives the host.
    std::vector<std::shared_ptr<MemNode>> nodes{root_};
    std::set<const MemNode*> seen{root_.get()};
    // The list grows while it is walked, so the outer loop goes by index. The inner range stays
    // good when the vector reallocates, because the map lives in the node. A node enters the list
    // once, which ends the walk on a cycle.
    for (size_t i = 0; i < nodes.size(); ++i)
        for (auto& [name, child] : nodes[i]->children)
            if (seen.insert(child.get()).second) nodes.push_back(child);
    for (auto& n : nodes) n->children.clear();
}

// Callers hold the mutex. Links are not followed, and a path without components, such as "/",
// gives the root.
std::shared_ptr<MemNode> MemHost::find(const std::string& path) const {
    std::shared_ptr<MemNode> n = root_;
    for (const std::string& c : components(path)) {
        auto it = n->children.find(c);
        if (it == n->children.end()) return nullptr;
        n = it->second;
    }
    return n;
}

// Fills in the last component even when it returns null. The root has no parent here, so the
// commands built on this cannot remove, rename or replace it.
std::shared_ptr<MemNode> MemHost::parentOf(const std::string& path, std::string& name) const {
    name = kw::lastPathComponent(path, '/');
    auto dir = find(parentPath(path));
    return dir && dir->kind == MemNode::Dir && !components(path).empty() ? dir : nullptr;
}

std::optional<std::string> MemHost::failure(const std::string& what, const std::string& path) const {
    // The key is the command and the exact path, as in "read:/a/b". Commands ask for it before
    // they look at the tree, so a failure can be set for a path that does not exist.
    auto it = failures_.find(what + ":" + path);
    if (it == failures_.end()) return std::nullopt;
    return it->second;
}

// Missing directories on the way get 0755 and existing ones are kept. The given mode goes to the
// last one, also when it was there before.
void MemHost::mkdir(const std::string& path, int mode) {
    std::lock_guard lock(mutex_);
    std::shared_ptr<MemNode> n = root_;
    for (const std::string& c : components(path)) {
        auto& slot = n->children[c];
        if (!slot) {
            slot = std::make_shared<MemNode>();
            slot->kind = MemNode::Dir;
            slot->mode = 0755;
        }
        n = slot;
    }
    n->mode = mode;
}

void MemHost::file(const std::string& path, const std::string& contents, int mode, const std::string& owner) {
    // mkdir() locks for itself, so it runs before the lock is taken. It also sets the mode of an
    // existing parent again: a special mode for a directory has to be set after its files are
    // added.
    mkdir(parentPath(path));
    std::lock_guard lock(mutex_);
    std::string name;
    auto dir = parentOf(path, name);
    auto node = std::make_shared<MemNode>();
    node->contents = contents;
    node->mode = mode;
    node->owner = owner;
    dir->children[name] = node;
}

void MemHost::link(const std::string& path, const std::string& target, bool toDirectory) {
    mkdir(parentPath(path));
    std::lock_guard lock(mutex_);
    std::string name;
    auto dir = parentOf(path, name);
    auto node = std::make_shared<MemNode>();
    node->kind = MemNode::Link;
    node->mode = 0777;
    node->linkTo = target;
    node->linkToDirectory = toDirectory;
    dir->children[name] = node;
}

void MemHost::alias(const std::string& path, const std::string& existing) {
    std::lock_guard lock(mutex_);
    std::string name;
    auto dir = parentOf(path, name);
    // Both names now share one node, so a chmod through one shows through the other. write() puts
    // a new node under its own name and so ends the sharing. Nothing happens when the parent or
    // the target is missing.
    if (auto target = find(existing); dir && target) dir->children[name] = target;
}

// The name is stored as it is and never split, so an entry can carry a name with a slash or "..",
// which file() would take for part of a path.
void MemHost::rawFile(const std::string& dir, const std::string& name, const std::string& contents) {
    std::lock_guard lock(mutex_);
    if (auto d = find(dir); d && d->kind == MemNode::Dir) {
        auto node = std::make_shared<MemNode>();
        node->contents = contents;
        d->children[name] = node;
    }
}

bool MemHost::exists(const std::string& path) const {
    std::lock_guard lock(mutex_);
    return find(path) != nullptr;
}

bool MemHost::isDirectory(const std::string& path) const {
    std::lock_guard lock(mutex_);
    auto n = find(path);
    return n && n->kind == MemNode::Dir;
}

std::optional<std::string> MemHost::contents(const std::string& path) const {
    std::lock_guard lock(mutex_);
    auto n = find(path);
    if (!n || n->kind != MemNode::File) return std::nullopt;
    return n->contents;
}

std::optional<int> MemHost::mode(const std::string& path) const {
    std::lock_guard lock(mutex_);
    auto n = find(path);
    if (!n) return std::nullopt;
    return n->mode;
}

std::vector<std::string> MemHost::names(const std::string& dir) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    if (auto n = find(dir))
        for (const auto& [name, child] : n->children) out.push_back(name);
    return out;
}

// Eight fields, the name last so that it may itself contain tabs. A file a.txt of mode 0644 with 5
// bytes gives f, 644, its owner and group, 5, an empty link target, 0 and a.txt. applyListing()
// depends on this order.
std::string listingLine(const std::string& name, const MemNode& n) {
    char mode[16];
    std::snprintf(mode, sizeof mode, "%o", n.mode);
    char kind = n.kind == MemNode::Dir ? 'd' : n.kind == MemNode::Link ? 'l' : 'f';
    double size = n.kind == MemNode::Dir ? 4096 : static_cast<double>(n.contents.size());
    return std::string(1, kind) + "\t" + mode + "\t" + n.owner + "\t" + n.group + "\t" +
           std::to_string(static_cast<long long>(size)) + "\t" + n.linkTo + "\t" + (n.linkToDirectory ? "1" : "0") + "\t" +
           name + "\n";
}

// An empty return value means success and anything else is the error text, as in the other
// commands below. The listing is left untouched on failure.
std::string MemHost::list(const std::string& path, std::string& listing) const {
    std::lock_guard lock(mutex_);
    if (auto f = failure("list", path)) return *f;
    auto n = find(path);
    if (!n) return "ls: " + path + ": No such file or directory";
    if (n->kind != MemNode::Dir) return "ls: " + path + ": Not a directory";
    if (!readable(*n)) return "ls: " + path + ": Permission denied";
    listing.clear();
    for (const auto& [name, child] : n->children) listing += listingLine(name, *child);
    return {};
}

std::string MemHost::read(const std::string& dir, const std::string& name, std::string& contents) const {
    std::lock_guard lock(mutex_);
    std::string path = join(dir, name);
    if (auto f = failure("read", path)) return *f;
    auto d = find(dir);
    std::shared_ptr<MemNode> n;
    // Looked up by name in the directory's map rather than through a joined path, so names put in
    // by rawFile() are found even if they contain a slash.
    if (d)
        if (auto it = d->children.find(name); it != d->children.end()) n = it->second;
    // One step is followed, and only for an absolute target. With a relative target the link node
    // itself is read, whose contents link() leaves empty.
    if (n && n->kind == MemNode::Link && !n->linkTo.empty() && n->linkTo[0] == '/') n = find(n->linkTo);
    if (!n) return path + ": No such file or directory";
    if (n->kind == MemNode::Dir) return path + ": Is a directory";
    if (!readable(*n)) return path + ": Permission denied";
    contents = n->contents;
    return {};
}

std::string MemHost::remove(const std::string& path) {
    std::lock_guard lock(mutex_);
    if (auto f = failure("remove", path)) return *f;
    std::string name;
    auto dir = parentOf(path, name);
    if (!dir || !dir->children.count(name)) return "rm: " + path + ": No such file or directory";
    auto it = dir->children.find(name);
    if (it->second->kind == MemNode::Dir && !it->second->children.empty()) return "rmdir: " + path + ": Directory not empty";
    // Only this name goes: a node that alias() put elsewhere too lives on there, and removing a
    // link leaves its target.
    dir->children.erase(it);
    return {};
}

std::string MemHost::makeDirectory(const std::string& path) {
    std::lock_guard lock(mutex_);
    if (auto f = failure("mkdir", path)) return *f;
    std::string name;
    auto dir = parentOf(path, name);
    // Unlike mkdir(), this does not make missing parents and refuses a name that is taken, so it
    // behaves as a server's command would.
    if (!dir) return "mkdir: " + path + ": No such file or directory";
    if (dir->children.count(name)) return "mkdir: " + path + ": File exists";
    auto node = std::make_shared<MemNode>();
    node->kind = MemNode::Dir;
    node->mode = 0755;
    dir->children[name] = node;
    return {};
}

std::string MemHost::makeFile(const std::string& path) {
    std::lock_guard lock(mutex_);
    if (auto f = failure("touch", path)) return *f;
    std::string name;
    auto dir = parentOf(path, name);
    if (!dir) return "touch: " + path + ": No such file or directory";
    // An existing entry is left as it is and still counts as success.
    if (!dir->children.count(name)) dir->children[name] = std::make_shared<MemNode>();
    return {};
}

std::string MemHost::copy(const std::string& from, const std::string& to) {
    std::lock_guard lock(mutex_);
    if (auto f = failure("copy", from)) return *f;
    auto source = find(from);
    if (!source) return "cp: " + from + ": No such file or directory";
    std::string name;
    auto dir = parentOf(to, name);
    if (!dir) return "cp: " + to + ": No such file or directory";
    // The copy is complete before it is put in place, so copying /a to /a/b ends and holds /a as
    // it was before. The destination is the new entry's full path, and whatever had that name is
    // replaced.
    dir->children[name] = deepCopy(*source);
    return {};
}

std::string MemHost::rename(const std::string& from, const std::string& to) {
    std::lock_guard lock(mutex_);
    if (auto f = failure("rename", from)) return *f;
    std::string fromName, toName;
    auto fromDir = parentOf(from, fromName);
    auto toDir = parentOf(to, toName);
    if (!fromDir || !toDir || !fromDir->children.count(fromName)) return "mv: " + from + ": No such file or directory";
    // The pointer keeps the node alive across the erase. Erasing before inserting also matters
    // when both paths are the same: the other way round, the entry would be gone.
    auto node = fromDir->children[fromName];
    fromDir->children.erase(fromName);
    toDir->children[toName] = node;
    return {};
}

std::string MemHost::chmod(const std::string& path, int mode) {
    std::lock_guard lock(mutex_);
    if (auto f = failure("chmod", path)) return *f;
    auto n = find(path);
    if (!n) return "chmod: " + path + ": No such file or directory";
    n->mode = mode;
    return {};
}

std::string MemHost::write(const std::string& path, const std::string& contents, int mode) {
    std::lock_guard lock(mutex_);
    if (auto f = failure("write", path)) return *f;
    std::string name;
    auto dir = parentOf(path, name);
    if (!dir) return path + ": No such file or directory";
    // For a new name this adds an empty slot, which is filled below; the one return in between
    // needs a node that exists already.
    auto& node = dir->children[name];
    if (node && node->kind == MemNode::Dir) return path + ": Is a directory";
    // A new node rather than a changed one: other names for the old node keep the old contents.
    // The owner is carried over, while the mode comes from the caller.
    auto fresh = std::make_shared<MemNode>();
    fresh->contents = contents;
    fresh->mode = mode;
    if (node) fresh->owner = node->owner;
    node = fresh;
    // Reached on success alone, so refused writes are not counted.
    ++writes_[path];
    return {};
}

int MemHost::writes(const std::string& path) const {
    std::lock_guard lock(mutex_);
    auto it = writes_.find(path);
    return it == writes_.end() ? 0 : it->second;
}

void MemHost::fail(const std::string& what, const std::string& path, const std::string& text) {
    std::lock_guard lock(mutex_);
    failures_[what + ":" + path] = text;
}

void MemHost::clearFailures() {
    std::lock_guard lock(mutex_);
    failures_.clear();
}

// ---- TestHandle, TestRep -------------------------------------------------------------------

TestHandle::~TestHandle() {
    // This is the far end of the socket pair made in getFileHandle(), which belongs to this class.
    if (peer_ >= 0) ::close(peer_);
}

std::shared_ptr<TestRep> TestRep::create(int type, std::string name, KWFileSystemRep* fs) {
    return make<TestRep>(type, std::move(name), fs);
}

// Takes the lines of listingLine() apart and replaces the children in one go, so names missing
// from the listing disappear. It changes reps, which is why synchronousValidate() brings it to the
// main thread.
void TestRep::applyListing(const std::string& listing) {
    KWChildMap children;
    size_t pos = 0;
    while (pos < listing.size()) {
        size_t end = listing.find('\n', pos);
        if (end == std::string::npos) end = listing.size();
        std::vector<std::string> f;
        size_t start = pos;
        // Seven fields end in a tab; what follows up to the newline is the name, whatever it
        // contains.
        for (int i = 0; i < 7; ++i) {
            size_t tab = listing.find('\t', start);
            f.push_back(listing.substr(start, tab - start));
            start = tab + 1;
        }
        std::string name = listing.substr(start, end - start);
        pos = end + 1;
        // Read as octal: "755" becomes 0755, which is 493.
        const int mode = static_cast<int>(std::strtol(f[1].c_str(), nullptr, 8));
        // As an ls listing does: a file anyone may run is a program.
        int type = f[0] == "d"   ? KWTypeDirectory
                   : f[0] == "l" ? (f[6] == "1" ? KWTypeLinkToDirectory : KWTypeLinkToFile)
                   : (mode & 0111) ? KWTypeExecutable
                                   : KWTypeFile;
        // A child of the same name and type is used again, so pointers to it elsewhere stay
        // current and a directory keeps what was loaded below it. A changed type needs a new rep.
        KWFileRepPtr child = fileWithName(name);
        if (!child || child->fileType() != type)
            child = type == KWTypeDirectory || type == KWTypeLinkToDirectory ? fsRep()->newDirectoryRep(type, name)
                                                                              : fsRep()->newFileRep(type, name);
        child->setPermissions(mode);
        child->setFileOwner(f[2]);
        child->setFileGroup(f[3]);
        child->setFSize(std::strtod(f[4].c_str(), nullptr));
        child->setLinkTo(f[5]);
        // A child kept from before has this parent already; workers may be reading it.
        if (child->parent() != this) child->setParent(this);
        // A file has nothing left to load. A directory keeps its status, since this listing says
        // nothing about what is in it.
        if (!child->isDirectory()) child->setRepStatus(KWStatusValid, false);
        children.insert(child);
    }
    setFileDict(std::move(children));
    // Valid only after the children are in place, so a reader who goes by the status does not find
    // the old ones.
    setRepStatus(KWStatusValid, false);
}

void TestRep::operationFinished(const std::string& key, const KWData& data, int retCode) {
    // Holds a reference, so that the rep outlives this call whatever is dropped on the way.
    auto keep = self();
    auto cell = KWProcessPanelManager::shared().processCellWithKey(key);
    // Without a cell for the key the operation is recorded as 0.
    int op = cell ? cell->op() : 0;
    finished.emplace_back(op, retCode);
    // These two numbers are the listings. Result 1 carries the listing and 2 the error text; other
    // results leave the children alone. It happens before the base class is told, so that it finds
    // the new state.
    if (op == 3 || op == 35) {
        if (retCode == 1)
            applyListing(data.value_or(std::string()));
        else if (retCode == 2)
            setFailureStatus(data.value_or(std::string()));
    }
    KWFileRep::operationFinished(key, data, retCode);
}

// ---- TestOperation -------------------------------------------------------------------------

TestRemoteDocument& TestOperation::doc() const { return *static_cast<TestRemoteDocument*>(connectionObject()); }

int TestOperation::failWith(const std::string& text) {
    // Texts pile up, each with a newline in front, so a recursive operation can report several
    // failures at once. The 2 lets callers return this call directly.
    mutableErrorString() += "\n" + text;
    return 2;
}

int TestOperation::executeThreadCommand(const std::string& key, int op, KWData& returnObject) {
    // Noted before the gate, so startedOps() already contains an operation that is still held
    // there.
    doc().noteStarted(op);
    doc().passGate(op, [this]() { return connStatus() == 0; });
    // A forced result comes before the check for a stop, so it is returned even for an operation
    // stopped at its gate.
    if (auto forced = doc().forcedResult(op)) {
        returnObject = forced->second;
        return forced->first;
    }
    // Status 0 means the operation was stopped, possibly while it waited at the gate, and 4
    // reports that.
    if (connStatus() == 0) return 4;
    int r = run(key, op, returnObject);
    // A transfer keeps its connection for the second phase.
    if (!kwIsTransferPlan(op)) releaseHandle();
    // On failure the collected texts replace whatever the operation had returned.
    if (r != 1 && !errorString().empty()) returnObject = errorString();
    return r;
}

int TestOperation::run(const std::string& key, int op, KWData& out) {
    MemHost& host = doc().host;
    // A source without a parent, or no source at all, counts as lying in the root.
    auto parentOfSource = [&]() {
        KWFileRep* p = srcRep() ? srcRep()->parent() : nullptr;
        return p ? p->fullPath() : std::string("/");
    };
    switch (op) {
    case 3:
    case 35: {
        if (int r = allocateHandle(); r != 1) return r;
        std::string listing;
        doc().note("ls " + srcRep()->fullPath());
        if (auto e = host.list(srcRep()->fullPath(), listing); !e.empty()) return failWith(e);
        out = listing;
        return 1;
    }
    case 9: {
        long long blocks = doc().availBlocks;
        if (blocks < 0) return failWith("df: cannot read the file system");
        out = std::to_string(blocks);
        return 1;
    }
    case 8:
        setSrcDir(parentOfSource());
        return recursiveOp(8, targetHandle());
    case 10: {
        // The new name is joined to the source's own directory, so this renames in place.
        std::string to = join(parentOfSource(), newName);
        if (auto e = host.rename(srcRep()->fullPath(), to); !e.empty()) return failWith(e);
        doc().note("mv " + srcRep()->fullPath() + " " + to);
        return 1;
    }
    case 14: {
        auto chosen = srcRep()->assembleFilesForOp(14, targetRep().get(), key);
        // No selection at all ends the operation with 7, before anything is touched.
        if (!chosen) return 7;
        // A failed item does not stop the others, and the last result other than 1 is returned: 1,
        // 2, 1 gives 2.
        int result = 1;
        for (const KWFileRepPtr& item : *chosen) {
            // Set again for each item, because the chosen files may come from different
            // directories and copyRep() builds its source path from this one.
            setSrcDir(item->parent() ? item->parent()->fullPath() : std::string("/"));
            setTargetDir(targetRep()->fullPath());
            int r = recursiveOp(14, item, nullptr, targetHandle());
            if (r != 1) result = r;
        }
        return result;
    }
    case 16:
        setSrcDir(parentOfSource());
        return recursiveOp(16, targetHandle());
    case 18:
        if (auto e = host.copy(srcRep()->fullPath(), targetRep()->fullPath()); !e.empty()) return failWith(e);
        doc().note("cp " + srcRep()->fullPath() + " " + targetRep()->fullPath());
        return 1;
    case 19:
        if (auto e = host.makeDirectory(targetRep()->fullPath()); !e.empty()) return failWith(e);
        doc().note("mkdir " + targetRep()->fullPath());
        return 1;
    case 36:
        if (auto e = host.makeFile(targetRep()->fullPath()); !e.empty()) return failWith(e);
        doc().note("touch " + targetRep()->fullPath());
        return 1;
    case 39:
    case 41:
    case 44:
    case 46:
        // The planning phase of a transfer: the connection taken here is still held when the
        // second phase, in the cases below, moves the data.
        if (int r = allocateHandle(); r != 1) return r;
        return recursiveOp(op, targetHandle());
    case 40:
    case 42:
    case 45:
    case 47:
        return executeFileTransfer();
    default:
        failWith("unknown operation " + std::to_string(op));
        // The 2 from failWith() is dropped in favour of a code of its own.
        return 6;
    }
}

int TestOperation::synchronousValidate(const KWFileRepPtr& rep, int, int needCD) {
    std::string listing;
    doc().note("ls " + rep->fullPath());
    if (auto e = doc().host.list(rep->fullPath(), listing); !e.empty()) return failWith(e);
    // The listing is fetched on the worker, but reps are changed on the main thread. Waiting for
    // it keeps the referenced listing alive and lets the caller walk the new children at once.
    if (auto* testRep = dynamic_cast<TestRep*>(rep.get())) kw::runOnMainAndWait([&]() { testRep->applyListing(listing); });
    // The current directory is kept per connection, as a server does; makeRemoteDirectory()
    // resolves relative paths against it.
    if (needCD) cwd_[targetHandle().get()] = rep->fullPath();
    return 1;
}

int TestOperation::cdToDir(const std::string& path, const std::shared_ptr<KWFileHandle>& handle) {
    if (!doc().host.isDirectory(path)) return failWith("cd: " + path + ": No such file or directory");
    cwd_[handle.get()] = path;
    return 1;
}

int TestOperation::setPremissions(int perms, const KWFileRepPtr& rep) {
    if (auto e = doc().host.chmod(rep->fullPath(), perms); !e.empty()) return failWith(e);
    char mode[16];
    std::snprintf(mode, sizeof mode, "%o", perms);
    doc().note(std::string("chmod ") + mode + " " + rep->fullPath());
    return 1;
}

int TestOperation::copyRep(const KWFileRepPtr& rep, const std::string& newName) {
    // Built from the directories set for the walk and the file's name, not from the rep's full
    // path.
    std::string from = join(srcDir(), rep->filename());
    std::string to = join(targetDir(), newName);
    if (auto e = doc().host.copy(from, to); !e.empty()) return failWith(e);
    doc().note("cp " + from + " " + to);
    return 1;
}

int TestOperation::removeRep(const KWFileRepPtr& rep, const std::shared_ptr<KWFileHandle>&) {
    if (auto e = doc().host.remove(rep->fullPath()); !e.empty()) return failWith(e);
    doc().note("rm " + rep->fullPath());
    return 1;
}

int TestOperation::makeRemoteDirectory(const std::string& path) {
    std::string full = !path.empty() && path[0] == '/' ? path : join(cwd_[targetHandle().get()], path);
    if (auto e = doc().host.makeDirectory(full); !e.empty()) return failWith(e);
    doc().note("mkdir " + full);
    return 1;
}

// Counted apart from ordinary releases, so a test can tell that a connection was taken away by
// force.
void TestOperation::reallyDeallocateHandle() {
    ++forcedReleases;
    KWConnection::reallyDeallocateHandle();
}

int TestOperation::transferRemoteToLocal(const KWFileRepPtr& rep) {
    // Joined as any protocol would: the walk is what keeps unusable names out.
    std::string local = targetDir() + "/" + rep->filename();
    std::string source = rep->fullPath();
    std::string contents;
    KWFileRep* dir = rep->parent();
    if (auto e = doc().host.read(dir ? dir->fullPath() : "/", rep->filename(), contents); !e.empty()) return failWith(e);
    auto handle = std::dynamic_pointer_cast<TestHandle>(targetHandle());
    if (!handle) return failWith("no connection");
    // O_EXCL makes an existing file an error, so nothing is overwritten and the file is known to
    // be made by this call when the next step runs.
    int fd = ::open(local.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd < 0) return failWith(local + ": " + std::strerror(errno));
    madeLocally(local);
    if (doc().stalls(source)) {
        handle->readDataOfLength(1);  // nothing comes until the handle is interrupted
        ::close(fd);
        return failWith(source + ": the connection stalled");
    }
    long long failAfter = doc().transferFailure(source);
    size_t done = 0;
    // Each piece goes into the far end of the socket pair and is read back through the handle, so
    // interrupting the handle breaks the transfer as on a real connection. One thread does both,
    // which works because 4096 bytes fit the socket's buffer. An empty file skips the loop, and
    // with it the division by its size.
    while (done < contents.size()) {
        size_t n = std::min<size_t>(4096, contents.size() - done);
        // Cuts the last piece at the set limit. With a limit of 5000 and 10000 bytes to send, the
        // pieces are 4096, then 904, then 0, which ends the loop with 5000 done. A limit of -1
        // means none.
        if (failAfter >= 0) n = std::min<size_t>(n, static_cast<size_t>(failAfter) - std::min(done, static_cast<size_t>(failAfter)));
        if (n == 0) break;
        if (::write(handle->peer(), contents.data() + done, n) != static_cast<ssize_t>(n)) break;
        auto got = handle->readDataOfLength(static_cast<int>(n));
        if (!got || ::write(fd, got->data(), got->size()) != static_cast<ssize_t>(got->size())) break;
        done += n;
        std::string name = rep->filename();
        reportProgress(8, static_cast<double>(done), static_cast<int>(done * 100 / contents.size()), &name);
    }
    ::close(fd);
    // Any early end of the loop arrives here. The part already written stays on disk.
    if (done < contents.size()) return failWith(source + ": connection lost after " + std::to_string(done) + " bytes");
    doc().note("get " + source + " " + local);
    return 1;
}

int TestOperation::transferLocalToRemote(const KWFileRepPtr& rep, double, int) {
    std::string local = rep->fullPath();
    struct stat st;
    if (::stat(local.c_str(), &st) != 0) return failWith(local + ": " + std::strerror(errno));
    std::string target = join(targetDir(), rep->filename());
    // Written in one piece, so the limits and stalls set for transfers play no part here; an
    // upload is made to fail through the host's "write" failure. Only the permission bits of the
    // local mode are passed on.
    if (auto e = doc().host.write(target, readFile(local), uploadMode(*rep, static_cast<int>(st.st_mode & 0777))); !e.empty())
        return failWith(e);
    doc().note("put " + local + " " + target);
    return 1;
}

// ---- TestRemoteDocument --------------------------------------------------------------------

TestRemoteDocument::TestRemoteDocument(std::string hostName) {
    setRemoteHostName(std::move(hostName));
    setRemoteUserName("me");
    setGroups({20});
}

TestRemoteDocument::~TestRemoteDocument() {
    // Waking anything still held, so that no worker waits on a gate that is going away.
    std::lock_guard lock(mutex_);
    for (auto& [op, gate] : gates_) gate.held = false;
    changed_.notify_all();
}

KWFileRepPtr TestRemoteDocument::newDirectoryRep(int type, const std::string& name) { return TestRep::create(type, name, this); }

KWFileRepPtr TestRemoteDocument::newFileRep(int type, const std::string& name) { return TestRep::create(type, name, this); }

void TestRemoteDocument::setUpTree(const std::string& homePath) {
    // The root is made once, so setting up the tree again keeps the reps already loaded.
    if (!rootRep()) setRootRep(newDirectoryRep(KWTypeDirectory, "/"));
    setHomePath(homePath);
    setHomeDirectoryRep(directoryForPath(homePath));
}

// Anything but a directory is looked up among its parent's loaded children, so it is null until
// that parent has been listed.
KWFileRepPtr TestRemoteDocument::rep(const std::string& path) {
    if (host.isDirectory(path)) return directoryForPath(path);
    KWFileRepPtr dir = directoryForPath(parentPath(path));
    return dir ? dir->fileWithName(kw::lastPathComponent(path, '/')) : nullptr;
}

bool TestRemoteDocument::load(const std::string& path, double timeout) {
    KWFileRepPtr dir = directoryForPath(path);
    if (!dir) return false;
    // Invalidated first, so that a directory loaded earlier is fetched again.
    dir->invalidateStatus();
    dir->validate();
    // The loop has to run for the worker's result to arrive. Waiting ends at any final status, and
    // only a valid one counts as success: an unreadable directory and a time-out both give false.
    return runUntil([&]() { return dir->repStatus() != KWStatusLoading && dir->repStatus() != KWStatusInvalid; }, timeout) &&
           dir->repStatus() == KWStatusValid;
}

void TestRemoteDocument::setConnectError(const std::string& text) {
    std::lock_guard lock(mutex_);
    connectError_ = text;
}

void TestRemoteDocument::forceResult(int op, int code, KWData data) {
    std::lock_guard lock(mutex_);
    // Stays in force for every later operation of this number.
    forced_[op] = {code, std::move(data)};
}

std::optional<std::pair<int, KWData>> TestRemoteDocument::forcedResult(int op) const {
    std::lock_guard lock(mutex_);
    auto it = forced_.find(op);
    if (it == forced_.end()) return std::nullopt;
    return it->second;
}

void TestRemoteDocument::hold(int op, bool honourAbort) {
    std::lock_guard lock(mutex_);
    gates_[op].held = true;
    // Without this flag a stopped operation stays at the gate until release(), which lets a test
    // look at a worker that is slow to stop.
    gates_[op].honourAbort = honourAbort;
}

void TestRemoteDocument::release(int op) {
    std::lock_guard lock(mutex_);
    gates_[op].held = false;
    changed_.notify_all();
}

bool TestRemoteDocument::waitUntilHeld(int op, double timeout) {
    return runUntil(
        [&]() {
            // Locked for the look alone: the loop runs between the looks, and what it runs may
            // need the same mutex.
            std::lock_guard lock(mutex_);
            return gates_[op].waiting > 0;
        },
        timeout);
}

// Returns at once unless the gate is held. Stopping an operation does not signal the condition, so
// the wait is cut into 10 ms pieces and the stop is polled. The aborted function runs under the
// mutex and must not call methods that lock it.
void TestRemoteDocument::passGate(int op, const std::function<bool()>& aborted) {
    std::unique_lock lock(mutex_);
    auto it = gates_.find(op);
    if (it == gates_.end() || !it->second.held) return;
    ++it->second.waiting;
    while (it->second.held && !(it->second.honourAbort && aborted())) changed_.wait_for(lock, std::chrono::milliseconds(10));
    --it->second.waiting;
}

void TestRemoteDocument::failTransferAfter(const std::string& path, long long bytes) {
    std::lock_guard lock(mutex_);
    failAfter_[path] = bytes;
}

void TestRemoteDocument::stallTransfer(const std::string& path) {
    std::lock_guard lock(mutex_);
    stalls_.insert(path);
}

long long TestRemoteDocument::transferFailure(const std::string& path) const {
    std::lock_guard lock(mutex_);
    auto it = failAfter_.find(path);
    // -1 stands for no failure, since 0 is a limit of its own: the connection is lost before the
    // first byte.
    return it == failAfter_.end() ? -1 : it->second;
}

bool TestRemoteDocument::stalls(const std::string& path) const {
    std::lock_guard lock(mutex_);
    return stalls_.count(path) > 0;
}

int TestRemoteDocument::handlesLent() const {
    std::lock_guard lock(mutex_);
    return lent_;
}

int TestRemoteDocument::handlesMade() const {
    std::lock_guard lock(mutex_);
    return made_;
}

std::vector<int> TestRemoteDocument::startedOps() const {
    std::lock_guard lock(mutex_);
    return started_;
}

std::vector<std::string> TestRemoteDocument::journal() const {
    std::lock_guard lock(mutex_);
    return journal_;
}

void TestRemoteDocument::note(const std::string& line) {
    std::lock_guard lock(mutex_);
    journal_.push_back(line);
}

void TestRemoteDocument::noteStarted(int op) {
    std::lock_guard lock(mutex_);
    started_.push_back(op);
}

std::shared_ptr<KWFileHandle> TestRemoteDocument::getFileHandle(std::string& errors) {
    std::lock_guard lock(mutex_);
    if (!connectError_.empty()) {
        errors += connectError_;
        return nullptr;
    }
    // All connections in use: null like a failure, but with the error text untouched, which is how
    // a caller can tell the two apart.
    if (lent_ >= maxConnectionsValue) return nullptr;
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
        errors += std::strerror(errno);
        return nullptr;
    }
    auto handle = std::make_shared<TestHandle>(sv[0], sv[1]);
    // Status 1 marks a connection as lent. handleReleased() sets it to 0 and lowers the count only
    // when it was 1, so a second release of the same handle changes nothing.
    handle->setHandleStatus(1);
    ++lent_;
    // Never lowered, so it tells whether connections were used again or made anew.
    ++made_;
    return handle;
}

void TestRemoteDocument::handleReleased(const std::shared_ptr<KWFileHandle>& handle) {
    std::lock_guard lock(mutex_);
    if (handle && handle->handleStatus() == 1) {
        handle->setHandleStatus(0);
        --lent_;
    }
}

int TestRemoteDocument::loadHomeDirectory(std::string& errors) {
    // Opening has a gate of its own, number 30, and here a stop shows in the load status.
    passGate(30, [this]() { return loadStatus() == 0; });
    if (homeLoader) return homeLoader(*this, errors);
    // Reps are built on the main thread, and the worker waits until they are there.
    kw::runOnMainAndWait([&]() { setUpTree(homePathForOpening); });
    return 1;
}

int TestRemoteDocument::start(int op, const std::string& key, KWFileRepPtr source, KWFileRepPtr target,
                              const std::function<void(TestOperation&)>& setup) {
    // 0 tells the caller that nothing was started.
    if (!hooksStart) return 0;
    auto operation = KWConnection::newConnectionForKey<TestOperation>(key, this);
    operation->setOp(op);
    operation->setSrcRep(std::move(source));
    operation->setTargetRep(std::move(target));
    // Everything is filled in before the thread exists, so the worker never sees a half-prepared
    // operation.
    if (setup) setup(*operation);
    KWThreadArgument::newThreadForOp(op, operation, key);
    return 1;
}

int TestRemoteDocument::validateDirectory(KWFileRep* rep, const std::string& key, int op) {
    return start(op, key, rep->self(), nullptr);
}

int TestRemoteDocument::getFileSystemInfoFor(KWGenericRep*, const std::string& key) { return start(9, key, nullptr, nullptr); }

int TestRemoteDocument::fileOp(int op, const KWFileRepPtr& target, const KWFileRepPtr& source, const std::string& key) {
    // The target comes first in this method's parameters, but the source comes first in start().
    return start(op, key, source, target);
}

int TestRemoteDocument::changeName(const KWFileRepPtr& rep, const std::string& newName, const std::string& key) {
    return start(10, key, rep, nullptr, [&](TestOperation& o) { o.newName = newName; });
}

int TestRemoteDocument::setPerms(int mode, const KWFileRepPtr& rep, int recursive, int changedFlag, int directories,
                                 int files, const std::string& key) {
    return start(8, key, rep, nullptr, [&](TestOperation& o) {
        o.setPerms(mode);
        o.setRecursiveFlag(recursive);
        o.setChangedFlag(changedFlag);
        o.setDirectoryFlag(directories);
        o.setFileFlag(files);
    });
}

int TestRemoteDocument::remoteToLocal(const KWFileRepPtr& source, const KWFileRepPtr& target, int op,
                                      const std::string& key) {
    return start(op, key, source, target);
}

int TestRemoteDocument::remoteToRemoteStart(const KWFileRepPtr& source, const KWFileRepPtr& target, const std::string& key) {
    // run() has no case for 48, so this ends with 6 unless a result is forced or the operation is
    // stopped.
    return start(48, key, source, target);
}

int TestRemoteDocument::localToRemote(const KWFileRepPtr& source, const KWFileRepPtr& into, int op, const std::string& key) {
    return takesUploads ? start(op, key, source, into) : KWFileSystemRep::localToRemote(source, into, op, key);
}

int TestRemoteDocument::concludeLocalToRemote(const std::shared_ptr<KWOperationObject>& op, int code) {
    // The second phase starts the same way in both directions; the operation number tells them
    // apart.
    return concludeRemoteToLocal(op, code);
}

int TestRemoteDocument::concludeRemoteToLocal(const std::shared_ptr<KWOperationObject>& op, int code) {
    auto operation = std::dynamic_pointer_cast<TestOperation>(op);
    if (!operation) return 2;
    // The first phase's operation goes on under a new number, with the files it gathered and the
    // connection it kept. The number is set before the thread starts, and the key stays the same.
    operation->setOp(code);
    KWThreadArgument::newThreadForOp(code, operation, operation->connectionKey());
    return 1;
}

// ---- The local side ------------------------------------------------------------------------

std::shared_ptr<TestLocalRep> TestLocalRep::create(int type, std::string name, KWFileSystemRep* fs) {
    return make<TestLocalRep>(type, std::move(name), fs);
}

int TestLocalRep::validate() {
    if (!isDirectory()) return 1;
    // Reads the disk at once on the calling thread. A directory in any other state is not read
    // again; directory() resets the status to force that.
    if (repStatus() == KWStatusInvalid) validateNow(true);
    return 0;
}

void TestLocalRep::operationFinished(const std::string& key, const KWData& data, int retCode) {
    auto cell = KWProcessPanelManager::shared().processCellWithKey(key);
    finished.emplace_back(cell ? cell->op() : 0, retCode);
    KWFileRep::operationFinished(key, data, retCode);
}

int TestLocalRep::validateNow(bool notify) {
    std::string path = fullPath();
    DIR* d = ::opendir(path.c_str());
    if (!d) {
        setRepStatus(KWStatusUnreadable, notify);
        return 0;
    }
    KWChildMap children;
    while (dirent* e = ::readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        std::string full = join(path, name);
        struct stat st;
        // An entry can vanish between readdir() and here, and is then left out. lstat() describes
        // a link itself, not its target.
        if (::lstat(full.c_str(), &st) != 0) continue;
        int type = S_ISDIR(st.st_mode) ? KWTypeDirectory : KWTypeFile;
        std::string linkTo;
        if (S_ISLNK(st.st_mode)) {
            char buf[4096];
            ssize_t n = ::readlink(full.c_str(), buf, sizeof buf);
            // readlink() writes no terminator, so the length comes from its result; a failure
            // gives an empty target.
            linkTo.assign(buf, n > 0 ? static_cast<size_t>(n) : 0);
            struct stat target;
            // Following the link tells which kind it is. A link whose target is missing counts as
            // a link to a file.
            type = ::stat(full.c_str(), &target) == 0 && S_ISDIR(target.st_mode) ? KWTypeLinkToDirectory : KWTypeLinkToFile;
        }
        // Used again under the same rule as in TestRep::applyListing().
        KWFileRepPtr child = fileWithName(name);
        if (!child || child->fileType() != type)
            child = type == KWTypeDirectory || type == KWTypeLinkToDirectory ? fsRep()->newDirectoryRep(type, name)
                                                                             : fsRep()->newFileRep(type, name);
        child->setFSize(static_cast<double>(st.st_size));
        // 07777 keeps the setuid, setgid and sticky bits along with the permissions.
        child->setPermissions(static_cast<int>(st.st_mode & 07777));
        child->setLinkTo(linkTo);
        // A child kept from before has this parent already; workers may be reading it.
        if (child->parent() != this) child->setParent(this);
        if (!child->isDirectory()) child->setRepStatus(KWStatusValid, false);
        children.insert(child);
    }
    ::closedir(d);
    setFileDict(std::move(children));
    setRepStatus(KWStatusValid, notify);
    return 1;
}

TestLocalDocument::TestLocalDocument() { setRootRep(newDirectoryRep(KWTypeDirectory, "/")); }

KWFileRepPtr TestLocalDocument::newDirectoryRep(int type, const std::string& name) {
    return TestLocalRep::create(type, name, this);
}

KWFileRepPtr TestLocalDocument::newFileRep(int type, const std::string& name) { return TestLocalRep::create(type, name, this); }

KWFileRepPtr TestLocalDocument::directory(const std::string& path) {
    KWFileRepPtr dir = directoryForPath(path);
    if (dir) {
        // Marked invalid and read on the spot, so a test sees files it has just made, without a
        // notification to anyone.
        dir->setRepStatus(KWStatusInvalid, false);
        dir->validateNow(false);
    }
    return dir;
}

// ---- Viewers and the application -----------------------------------------------------------

kw::PLDict TestViewer::stateDict() const {
    kw::PLDict path;
    path.set("RepFullPath", savedPath);
    kw::PLDict d;
    // The path sits one level down, under ViewerPath and then RepFullPath.
    d.set("ViewerPath", path);
    return d;
}

std::shared_ptr<KWViewer> TestViewerFactory::newViewer(KWFileSystemRep* doc, const KWFileRepPtr& root, int type,
                                                       const KWFileRepPtr& show) {
    auto v = std::make_shared<TestViewer>();
    v->savedPath = show ? show->fullPath() : std::string();
    // The false says that this viewer was asked for directly; viewerForState() records true, with
    // no root and type 0.
    made.push_back({doc, root, type, show, false, v});
    return v;
}

std::shared_ptr<KWViewer> TestViewerFactory::viewerForState(KWFileSystemRep* doc, const KWFileRepPtr& show) {
    auto v = std::make_shared<TestViewer>();
    v->savedPath = show ? show->fullPath() : std::string();
    made.push_back({doc, nullptr, 0, show, true, v});
    return v;
}

std::string TestDocumentController::docPathForHost(const std::string& host, const std::string& user,
                                                   const std::string& protocol) {
    return directory_ + "/" + user + "@" + host + "." + protocol + ".kwconn";
}

}  // namespace kwtest
