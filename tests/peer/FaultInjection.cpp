/*
 * Sets up the program's shared objects with scripted presenters, then gives tests the steps of a
 * faulted transfer: make a relay, open a document through it, prepare directories, start a drop
 * and wait for its end. The fixture keeps the relays, documents and remote directories it hands
 * out, and TearDown disposes of them in dependency order. Starting and stopping return without
 * waiting, so a test calls waitForOperations() before it looks at results or warnings.
 */
#include "FaultInjection.h"

#include "app/KWAppController.h"
#include "engine/KWProcessPanelManager.h"
#include "engine/KWThreadArgument.h"
#include "local/KWLocalReps.h"
#include "util/ShellQuoting.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace faults {

namespace {
constexpr const char* kRuntimeVariable = "XDG_RUNTIME_DIR";
constexpr int kPoolChecks = 3;

std::string q(const std::string& path) { return kw::bourneString(path); }
}  // namespace

bool saysAnyOf(const std::vector<std::string>& texts, const std::vector<const char*>& words) {
    for (const std::string& t : texts)
        for (const char* w : words)
            if (t.find(w) != std::string::npos) return true;
    return false;
}

// Any non-empty line that does not begin with one of the two prefixes counts as the client's.
// "Network Error: x" alone gives false; with a second line "Host key changed" it gives true.
bool holdsTheSshClientsWords(const std::string& text) {
    size_t from = 0;
    while (from < text.size()) {
        // Without a further newline find() gives npos, which is cut to the text's size. For "a\nb"
        // the lines end at 1 and 3, and from becomes 4, which ends the loop.
        size_t end = std::min(text.find('\n', from), text.size());
        const std::string line = text.substr(from, end - from);
        if (!line.empty() && line.rfind("Failed to transfer", 0) != 0 && line.rfind("Network Error", 0) != 0) return true;
        from = end + 1;
    }
    return false;
}

std::vector<std::string> namesIn(const std::string& dir) {
    std::vector<std::string> out;
    std::error_code ec;
    // With the error code, a directory that cannot be opened gives an empty list instead of an
    // exception.
    for (const auto& e : std::filesystem::directory_iterator(dir, ec)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

RuntimeDirectory::RuntimeDirectory(const std::string& dir) {
    // Copied at once, because the setenv below may invalidate the pointer. An unset variable
    // leaves saved_ empty, which the destructor tells apart from one set to an empty string.
    if (const char* was = std::getenv(kRuntimeVariable)) saved_ = was;
    ::setenv(kRuntimeVariable, dir.c_str(), 1);
}

RuntimeDirectory::~RuntimeDirectory() {
    if (saved_)
        ::setenv(kRuntimeVariable, saved_->c_str(), 1);
    else
        ::unsetenv(kRuntimeVariable);
}

void FaultInjection::SetUp() {
    env_ = peers::env(&why_);
    if (!env_) GTEST_SKIP() << "peer tests skipped: " << why_;
    kw::setAlertPresenter(alerts_);
    KWAppController::shared().initGlobals();
    KWProcessPanelManager::shared().setPresenter(panel_);
    // Every question is answered with its first button: "Replace" where a name is taken.
    panel_->setFallback({1, false});
    local_ = KWAppController::shared().getLocalViewer(false);
    ASSERT_TRUE(local_);
}

void FaultInjection::TearDown() {
    // GoogleTest runs TearDown after a skipped SetUp too, when nothing has been set up.
    if (!env_) return;
    // Operations end before their documents are closed, and the relays go only after the documents
    // that connect through them. The remote directories are removed last, when nothing reads or
    // writes them any more.
    EXPECT_TRUE(waitForOperations(60));
    for (auto& d : docs_) d->closeConnection();
    kwtest::runUntil([&]() { return !KWThreadArgument::anyRunning(); }, 10);
    docs_.clear();
    proxies_.clear();
    KWProcessPanelManager::shared().setPresenter(nullptr);
    local_.reset();
    KWAppController::shared().resetForTesting();
    kw::setAlertPresenter(nullptr);
    for (const std::string& d : remoteDirs_) peers::shell("rm -rf " + q(d));
}

const peers::User& FaultInjection::user(const std::string& label) const {
    for (const auto& u : env_->users)
        if (u.label == label) return u;
    return env_->users.front();
}

kwtest::FaultProxy& FaultInjection::proxy(bool ssh, bool passwordOnly) {
    auto p = std::make_unique<kwtest::FaultProxy>(ssh ? env_->sshPort : env_->rexecPort);
    EXPECT_EQ(p->error(), "");
    if (ssh) {
        const std::string known = area_.file("known_hosts-" + std::to_string(p->port()));
        // The client looks keys up by host and port, so the server's entries are rewritten for the
        // relay. With the server on 2222 and the relay on 40000, "[h]:2222 key" becomes "[h]:40000
        // key"; other lines are left out.
        const std::string from = "[" + env_->host + "]:" + std::to_string(env_->sshPort) + " ";
        std::ifstream in(env_->knownHosts);
        std::string line, lines;
        while (std::getline(in, line))
            if (line.rfind(from, 0) == 0)
                lines += "[" + env_->host + "]:" + std::to_string(p->port()) + " " + line.substr(from.size()) + "\n";
        kwtest::writeFile(known, lines);
        // Each ssh relay replaces this setting, so the client knows the port of the newest one
        // only.
        defaults_.set("SSHClientPath", peers::sshWrapper(passwordOnly, known));
    }
    // The relay is held by pointer, so the reference returned stays good when the vector grows,
    // until TearDown clears it.
    proxies_.push_back(std::move(p));
    return *proxies_.back();
}

// A failed open is recorded as a test failure and gives null, so callers check the result before
// using it.
std::shared_ptr<KWRexecFileSystemRep> FaultInjection::open(const peers::User& u, bool ssh, const kwtest::FaultProxy& via,
                                                           bool password, bool compressed, const std::string& lsPath) {
    kw::PLDict dict = peers::connection(*env_, u.name, ssh);
    dict.set("KWCustomPort", std::to_string(via.port()));
    if (!compressed) dict.set("UsesCompress", "NO");
    if (password) dict.set("remotePassword", env_->password);
    if (!lsPath.empty()) dict.set("LSPath", lsPath);
    auto o = peers::open(dict, ssh);
    EXPECT_EQ(o.result, 1) << o.errors;
    if (o.result != 1) return nullptr;
    EXPECT_TRUE(lsPath.empty() || o.doc->lsPath() == lsPath) << o.doc->lsPath();
    docs_.push_back(o.doc);
    return o.doc;
}

std::string FaultInjection::remoteDir(const peers::User& u, int files) {
    static int counter = 0;
    // The process id separates runs and the static counter separates calls, even across tests:
    // process 1234 gets faults-1234-1, then faults-1234-2.
    std::string dir = peers::homeOf(u.name) + "/" + env_->values.at("KW_PEER_UPLOADDIR") + "/faults-" +
                      std::to_string(::getpid()) + "-" + std::to_string(++counter);
    peers::shell("rm -rf " + q(dir) + " && mkdir -p " + q(dir) + " && cd " + q(dir) + " && i=0 && while [ $i -lt " +
                 std::to_string(files) + " ]; do echo $i > entry-with-a-longish-name-$i; i=$((i+1)); done && chown -R " +
                 u.name + " " + q(dir));
    remoteDirs_.push_back(dir);
    return dir;
}

void FaultInjection::remoteFile(const peers::User& u, const std::string& path, size_t bytes) {
    peers::shell("head -c " + std::to_string(bytes) + " /dev/urandom > " + q(path) + " && chown " + u.name + " " + q(path));
}

KWFileRepPtr FaultInjection::listed(KWRexecFileSystemRep& doc, const std::string& path) {
    KWFileRepPtr dir = doc.directoryForPath(path);
    EXPECT_TRUE(dir && peers::list(doc, dir)) << path;
    return dir;
}

KWFileRepPtr FaultInjection::localDir(const std::string& path) {
    KWFileRepPtr rep = local_->directoryForPath(path);
    // The viewer may already hold this directory from an earlier step, so it is read again before
    // the caller looks up names in it.
    if (auto* dir = dynamic_cast<KWLocalDirRep*>(rep.get())) dir->reloadSelf(false);
    return rep;
}

void FaultInjection::startDrop(const KWFileRepPtr& source, const KWFileRepPtr& target) {
    ASSERT_TRUE(source && target);
    target->remoteFileDropped(source, 0);
}

bool FaultInjection::waitForOperations(double seconds) {
    KWProcessPanelManager& pm = KWProcessPanelManager::shared();
    // An operation has ended only when it is in neither list and no thread runs; a stopped one may
    // have left the rows and still be winding down.
    return kwtest::runUntil([&]() { return pm.rows().empty() && pm.abortedCells().empty() && !KWThreadArgument::anyRunning(); },
                            seconds);
}

std::vector<std::string> FaultInjection::warningsSince(size_t from) const {
    auto texts = panel_->questionTexts();
    // from is cut to the number of texts, so a count that is too high gives an empty list. With
    // five texts and from at 3, the last two are returned.
    return std::vector<std::string>(texts.begin() + static_cast<std::ptrdiff_t>(std::min(from, texts.size())), texts.end());
}

void FaultInjection::stopAll() {
    // Walks a copy, since killing a process may change the manager's own rows during the loop.
    for (const auto& cell : std::vector(KWProcessPanelManager::shared().rows())) cell->killProcess();
}

void FaultInjection::expectPoolInStep(KWRexecFileSystemRep& doc) {
    std::string errors;
    // Each handle goes back before the next is asked for, so a pool limited to one session can
    // pass too.
    for (int i = 0; i < kPoolChecks; ++i) {
        auto handle = doc.getFileHandle(errors);
        ASSERT_TRUE(handle) << errors;
        EXPECT_EQ(doc.testHandle(*handle), 1);
        doc.handleReleased(handle);
    }
}

}  // namespace faults
