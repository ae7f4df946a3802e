// What goes wrong in shell transfers, against the real peers, through the program's own
// road (a drop on a directory, the process panel, the workers): streams cut short or
// hostile, files that cannot be read or moved into place, replacements that fail, shells
// killed and transfers aborted half-way. Needs root and the peers; skips otherwise.
#include "PeerSupport.h"

#include "ScriptedProcessPresenter.h"
#include "TestSupport.h"
#include "app/KWAppController.h"
#include "engine/KWProcessPanelManager.h"
#include "engine/KWThreadArgument.h"
#include "local/KWLocalReps.h"
#include "platform/Alert.h"
#include "util/ShellQuoting.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <pwd.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Makes a path one Bourne shell word, so that the commands joined together from strings below keep
// it whole whatever characters it holds.
std::string q(const std::string& path) { return kw::bourneString(path); }

// Looks at the entry itself, not at what a link points to. The mask keeps the set-id and sticky
// bits beside the nine permission bits, so a file left at 4755 differs from one at 0755. A missing
// path gives -1, which no real mode equals.
int modeOf(const std::string& path) {
    struct stat st{};
    return ::lstat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

// Sorted, because directory order is unspecified and the tests compare with literal lists. A
// directory that cannot be opened gives an empty list and no exception. Names with a leading dot
// are included, so temporary files show up too.
std::vector<std::string> namesIn(const std::string& dir) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// The processes of `uid` whose working directory is `dir`: the decoder and the subshell of
// an upload into it.
std::vector<pid_t> processesIn(uid_t uid, const std::string& dir) {
    std::vector<pid_t> out;
    DIR* proc = ::opendir("/proc");
    if (!proc) return out;
    while (dirent* e = ::readdir(proc)) {
        // Entries that are no process, such as "self" or "meminfo", become 0 here and are passed
        // over.
        pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
        if (pid <= 0) continue;
        std::string base = "/proc/" + std::string(e->d_name);
        struct stat st{};
        // A process may end between the directory read and this call; it is then skipped like one
        // of another user.
        if (::stat(base.c_str(), &st) != 0 || st.st_uid != uid) continue;
        std::error_code ec;
        // The match is exact: a process working in a subdirectory is not counted, and dir has to
        // be spelled as the kernel resolves it. If the link cannot be read the path is empty and
        // matches nothing.
        if (fs::read_symlink(base + "/cwd", ec) == dir) out.push_back(pid);
    }
    ::closedir(proc);
    return out;
}

// Drives real transfers without a person at the screen. A test makes a host directory with
// remoteDir, connects with open, gets its two ends from listed and localDir, and hands them to
// drop, which waits and returns the failure notices. Tests that must act during a transfer call
// remoteFileDropped themselves and wait with waitForOperations. Settings such as UUEncodePath are
// set before open, as the document is checked for them right after it.
class TransferFault : public ::testing::Test {
protected:
    void SetUp() override {
        env_ = peers::env(&why_);
        // TearDown still runs after a skip, so a null env_ is also its sign that nothing was set
        // up.
        if (!env_) GTEST_SKIP() << "peer tests skipped: " << why_;
        kw::setAlertPresenter(alerts_);
        KWAppController::shared().initGlobals();
        KWProcessPanelManager::shared().setPresenter(panel_);
        // The answer for panel questions, so that a transfer meeting an existing file does not
        // wait for a person. A test that needs different answers installs a handler.
        panel_->setFallback({1, false});
        local_ = KWAppController::shared().getLocalViewer(false);
        ASSERT_TRUE(local_);
        defaults_.set("SSHClientPath", peers::sshWrapper());
        // The process id keeps two runs apart. Mode 755 matters because the scripts put here are
        // run by the peers' ordinary users, while the directory belongs to root.
        scripts_ = "/tmp/kw-xfer-faults-" + std::to_string(::getpid());
        peers::shell("mkdir -p " + q(scripts_) + " && chmod 755 " + q(scripts_));
    }
    void TearDown() override {
        if (!env_) return;
        // The order matters: transfers end first because they use the connections, then the
        // connections close, and the documents are released once the workers have stopped or ten
        // seconds have passed. The presenters and the controller's state go after that, as running
        // operations rely on them.
        EXPECT_TRUE(waitForOperations());
        for (auto& d : docs_) d->closeConnection();
        kwtest::runUntil([&]() { return !KWThreadArgument::anyRunning(); }, 10);
        docs_.clear();
        KWProcessPanelManager::shared().setPresenter(nullptr);
        local_.reset();
        KWAppController::shared().resetForTesting();
        kw::setAlertPresenter(nullptr);
        // Host directories are removed at the end, when no transfer should still be writing to
        // them.
        for (const std::string& d : remoteDirs_) peers::shell("rm -rf " + q(d));
        peers::shell("rm -rf " + q(scripts_));
    }

    // An unknown label gives the first user instead of an error, so a test asking for two labels
    // may get the same user twice. The list must not be empty. The reference points into env_.
    const peers::User& user(const std::string& label) const {
        for (const auto& u : env_->users)
            if (u.label == label) return u;
        return env_->users.front();
    }
    // A connection of the user's, its transfers not compressed.
    std::shared_ptr<KWRexecFileSystemRep> open(const peers::User& u, bool ssh) {
        kw::PLDict dict = peers::connection(*env_, u.name, ssh);
        dict.set("UsesCompress", "NO");
        auto o = peers::open(dict, ssh);
        // A failed connection records its errors and gives null, so callers check the result
        // before using it. A good one is also kept in docs_, which lets TearDown close it when an
        // assertion ends the test early.
        EXPECT_EQ(o.result, 1) << o.errors;
        if (o.result == 1) docs_.push_back(o.doc);
        return o.result == 1 ? o.doc : nullptr;
    }
    // A fresh directory of the user's on the host.
    std::string remoteDir(const peers::User& u) {
        // Shared by all tests of the process, so that no two calls get the same name within a run.
        static int counter = 0;
        std::string dir = peers::homeOf(u.name) + "/" + env_->values.at("KW_PEER_UPLOADDIR") + "/fault-" +
                          std::to_string(::getpid()) + "-" + std::to_string(++counter);
        // The removal clears what an earlier run with the same process id may have left. The
        // directory is made by root, so without the chown the user could not write into it.
        peers::shell("rm -rf " + q(dir) + " && mkdir -p " + q(dir) + " && chown " + u.name + " " + q(dir));
        remoteDirs_.push_back(dir);
        return dir;
    }
    KWFileRepPtr listed(KWRexecFileSystemRep& doc, const std::string& path) {
        // The listing has to be loaded before fileWithName can find a child. A failure is recorded
        // but the result is still returned, and it may be null.
        KWFileRepPtr dir = doc.directoryForPath(path);
        EXPECT_TRUE(dir && peers::list(doc, dir)) << path;
        return dir;
    }
    KWFileRepPtr localDir(const std::string& path) {
        KWFileRepPtr rep = local_->directoryForPath(path);
        // Reloads the listing, so that files the test wrote or removed since the last look are
        // taken into account. Anything that is not a local directory is returned as it is.
        if (auto* dir = dynamic_cast<KWLocalDirRep*>(rep.get())) dir->reloadSelf(false);
        return rep;
    }
    // A program on the host standing in for uuencode when a file is read from its standard
    // input; listings, which come through a pipe, it encodes as uuencode does.
    std::string encoder(const std::string& name, const std::string& body) {
        std::string path = scripts_ + "/" + name;
        // Without the pipe branch the listing would already go through the body and the test would
        // not get as far as the transfer. In the body, $1 is the first argument the program
        // passes, used as the name in the begin line, and standard input is the file itself.
        kwtest::writeFile(path, "#!/bin/sh\nif [ -p /dev/stdin ]; then exec uuencode \"$@\"; fi\n" + body + "\n");
        ::chmod(path.c_str(), 0755);
        return path;
    }
    // Drops `source` on `target` and waits for the end; answers the failures shown.
    std::vector<std::string> drop(const KWFileRepPtr& source, const KWFileRepPtr& target, int mode = 0, double seconds = 120) {
        // The presenter keeps the questions of the whole test, so the count from before the drop
        // marks where the new ones begin.
        size_t before = panel_->questions().size();
        target->remoteFileDropped(source, mode);
        EXPECT_TRUE(waitForOperations(seconds));
        std::vector<std::string> out;
        auto questions = panel_->questions();
        // A panel with OK as its first button and no second one leaves nothing to choose: it is a
        // failure notice. Questions with a real choice, such as whether to replace a file, are
        // left out.
        for (size_t i = before; i < questions.size(); ++i)
            if (questions[i].buttons[0] == "OK" && questions[i].buttons[1].empty()) out.push_back(questions[i].infoText);
        return out;
    }
    bool waitForOperations(double seconds = 120) {
        // An empty row list alone does not mean the end: aborted cells are listed apart, and a
        // worker thread may outlive its cell. All three must be clear before the disk is checked.
        KWProcessPanelManager& pm = KWProcessPanelManager::shared();
        return kwtest::runUntil(
            [&]() { return pm.rows().empty() && pm.abortedCells().empty() && !KWThreadArgument::anyRunning(); }, seconds);
    }
    // Every session in the pool answers in step.
    void expectPoolInStep(KWRexecFileSystemRep& doc) {
        // A session with output left over from a transfer would answer the test command with
        // something other than 1. An ASSERT here ends this helper and not the calling test.
        std::string errors;
        for (int i = 0; i < 3; ++i) {
            auto handle = doc.getFileHandle(errors);
            ASSERT_TRUE(handle) << errors;
            EXPECT_EQ(doc.testHandle(*handle), 1);
            doc.handleReleased(handle);
        }
    }

    // Null when the peers are not available; why_ then holds the reason.
    const peers::Env* env_ = nullptr;
    std::string why_, scripts_;
    std::shared_ptr<kwtest::ScriptedProcessPresenter> panel_ = std::make_shared<kwtest::ScriptedProcessPresenter>();
    std::shared_ptr<kw::ScriptedAlertPresenter> alerts_ = std::make_shared<kw::ScriptedAlertPresenter>();
    std::shared_ptr<KWFileSystemRep> local_;
    std::vector<std::shared_ptr<KWRexecFileSystemRep>> docs_;
    std::vector<std::string> remoteDirs_;
    peers::Defaults defaults_;
    kwtest::TempDir area_;
};

// Each case replaces an existing local file with a stream that is wrong in its own way. The
// download must fail with one notice, put the old file back and leave the session usable.
TEST_F(TransferFault, ADownloadThatDoesNotArriveWholeFailsAndLeavesTheOriginal) {
    const peers::User& u = user("dash");
    const std::string dir = remoteDir(u);
    peers::shell("head -c 5000 /dev/urandom > " + q(dir + "/f") + " && chown " + u.name + " " + q(dir + "/f"));
    // The 5000 bytes make 112 data lines of up to 45 bytes, so head -n 4 keeps the begin line and
    // three of them. The second body is a well-formed block of 1000 bytes, wrong in its length
    // alone. The third breaks off after two data lines with text that looks like a prompt. The
    // last is a complete block under another path, followed by a command.
    struct Case {
        const char* what;
        const char* body;
    } cases[] = {
        {"cut before its end line", "uuencode \"$1\" | head -n 4"},
        {"short of its size", "head -c 1000 | uuencode \"$1\""},
        {"a prompt inside the data", "uuencode \"$1\" | head -n 3; printf '\\036KW>\\036\\n'; echo more"},
        {"another file's begin line", "uuencode \"$HOME/kwcanary-target\"; printf 'DDDendDDD\\ntouch kwcanary\\n'"},
    };
    const std::string target = area_.file("down");
    fs::create_directories(target);
    kwtest::writeFile(target + "/f", "original");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Names the script and picks the transport: cases 0 and 2 go over ssh, 1 and 3 over rexec.
        const long index = &c - cases;
        defaults_.set("UUEncodePath", encoder("enc" + std::to_string(index), c.body));
        auto doc = open(u, index % 2 == 0);
        ASSERT_TRUE(doc);
        // Proves that the document took the script. With the real uuencode the download would be
        // whole and the case would test nothing.
        ASSERT_EQ(doc->uuencodePath(), scripts_ + "/enc" + std::to_string(&c - cases));
        KWFileRepPtr source = listed(*doc, dir)->fileWithName("f");
        ASSERT_TRUE(source);
        auto failures = drop(source, localDir(target));
        EXPECT_EQ(failures.size(), 1u);
        EXPECT_EQ(kwtest::readFile(target + "/f"), "original") << "the replaced file is back";
        EXPECT_EQ(namesIn(target), std::vector<std::string>{"f"}) << "nothing of the partial file is left";
        // The first name would appear if the path in the begin line were followed, the second if
        // the text after the block were run by a shell in the user's home.
        EXPECT_FALSE(fs::exists(peers::homeOf(u.name) + "/kwcanary-target"));
        EXPECT_FALSE(fs::exists(peers::homeOf(u.name) + "/kwcanary"));
        expectPoolInStep(*doc);
    }
}

// The source's encoder prints more than the file, and the target's shell must run none of it.
// Either outcome is accepted: a failure that leaves the target directory empty, or a file with
// exactly the right bytes.
TEST_F(TransferFault, NothingAHostileSourcePrintsReachesTheTarget) {
    const peers::User& from = user("bash");
    const peers::User& to = user("dash");
    const std::string src = remoteDir(from), dst = remoteDir(to);
    peers::shell("printf data > " + q(src + "/f") + " && chown " + from.name + " " + q(src + "/f"));
    // Lies in the receiving user's own home, where that user can write, so its absence is not owed
    // to missing permissions.
    const std::string keys = peers::homeOf(to.name) + "/kwcanary-keys";
    // In the first body uuencode encodes nothing and sed drops its begin line, which leaves the
    // closing lines to complete the block begun by printf. The second body sends the true file
    // first, so that what follows comes after a valid end.
    const std::string bodies[] = {
        // A block for another file, the old here-document's end and a command.
        "printf 'begin 644 %s\\n' '" + keys + "'; uuencode x </dev/null | sed 1d; printf 'DDDendDDD\\ntouch kwcanary\\n'",
        // The right name, then a fake prompt and a command.
        "uuencode \"$1\"; printf '\\036KW>\\036\\ntouch kwcanary\\nDDDendDDD\\ntouch kwcanary\\n'",
    };
    for (const std::string& body : bodies) {
        SCOPED_TRACE(body);
        // The user's own setting: a document may not name such a program.
        defaults_.set("UUEncodePath", encoder("hostile" + std::to_string(&body - bodies), body));
        auto source = open(from, true);
        auto target = open(to, false);
        ASSERT_TRUE(source && target);
        ASSERT_EQ(source->uuencodePath(), scripts_ + "/hostile" + std::to_string(&body - bodies));
        KWFileRepPtr file = listed(*source, src)->fileWithName("f");
        ASSERT_TRUE(file);
        auto failures = drop(file, listed(*target, dst));
        // Three places are looked at: the path named in the begin line, the home where a login
        // shell starts, and the target directory where an upload's shell works.
        EXPECT_FALSE(fs::exists(keys));
        EXPECT_FALSE(fs::exists(peers::homeOf(to.name) + "/kwcanary"));
        EXPECT_FALSE(fs::exists(dst + "/kwcanary"));
        if (failures.empty()) {
            // What arrived is the file's bytes and nothing else.
            EXPECT_EQ(kwtest::readFile(dst + "/f"), "data");
        } else {
            EXPECT_EQ(namesIn(dst), std::vector<std::string>{}) << failures[0];
        }
        expectPoolInStep(*target);
    }
}

// Looks into the target directory while the download is paused half-way: the partial file must
// have another name and mode 0600, and get its real name at the end.
TEST_F(TransferFault, APartialDownloadIsPrivateAndNeverUnderItsName) {
    const peers::User& u = user("bash");
    const std::string dir = remoteDir(u);
    peers::shell("head -c 100000 /dev/urandom > " + q(dir + "/f") + " && chown " + u.name + " " + q(dir + "/f"));
    // Encodes everything into a scratch file first, then sends 100 lines, waits three seconds and
    // sends the rest. The 100 lines are the begin line and 99 data lines, 4455 of the 100000
    // bytes, so what can be seen during the pause is a partial file.
    defaults_.set("UUEncodePath", encoder("slow", "t=$(mktemp) && uuencode \"$1\" >\"$t\"; head -n 100 \"$t\"; sleep 3; "
                                                   "sed 1,100d \"$t\"; rm -f \"$t\""));
    auto doc = open(u, true);
    ASSERT_TRUE(doc);
    const std::string target = area_.file("down");
    fs::create_directories(target);
    KWFileRepPtr source = listed(*doc, dir)->fileWithName("f");
    ASSERT_TRUE(source);
    // Not through drop, which would return after the end, when there is no partial file to look
    // at.
    localDir(target)->remoteFileDropped(source, 0);
    std::vector<std::string> seen;
    kwtest::runUntil([&]() { return !(seen = namesIn(target)).empty(); }, 20);
    // One second into the three-second pause the names are read again, so the checks see a settled
    // state and not the moment of creation.
    kwtest::spinFor(1);
    seen = namesIn(target);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_NE(seen[0], "f");
    EXPECT_EQ(modeOf(target + "/" + seen[0]), 0600);
    EXPECT_TRUE(waitForOperations());
    EXPECT_EQ(namesIn(target), std::vector<std::string>{"f"});
    EXPECT_EQ(kwtest::readFile(target + "/f"), kwtest::readFile(dir + "/f"));
}

TEST_F(TransferFault, UnreadableFilesFailAtOnceWithTheirReasonAndSetIdBitsStayBehind) {
    const peers::User& u = user("mksh");
    const std::string dir = remoteDir(u);
    // Made by root and not handed over, with mode 000, so the user can list the name but not read
    // the file.
    peers::shell("printf secret > " + q(dir + "/locked") + " && chmod 000 " + q(dir + "/locked"));
    peers::shell("mkfifo -m 644 " + q(dir + "/fifo") + " && chown " + u.name + " " + q(dir + "/fifo"));
    // The chmod comes last because a change of owner can clear the set-user-id bit on Linux.
    peers::shell("printf tool > " + q(dir + "/tool") + " && chown " + u.name + " " + q(dir + "/tool") + " && chmod 4755 " +
                 q(dir + "/tool"));
    // A question that says "not readable" gets answer 3, any other 1. With that answer the failure
    // that comes back must still carry the host's own reason, Permission denied.
    panel_->setHandler([](const KWProcessPanelState& s) {
        return kwtest::ScriptedProcessPresenter::Answer{s.infoText.find("not readable") != std::string::npos ? 3 : 1, false};
    });
    auto doc = open(u, false);
    ASSERT_TRUE(doc);
    const std::string target = area_.file("down");
    fs::create_directories(target);
    KWFileRepPtr remote = listed(*doc, dir);
    auto start = std::chrono::steady_clock::now();
    auto failures = drop(remote->fileWithName("locked"), localDir(target));
    // Far below the 120 seconds drop would wait, so a transfer that hangs until some time-out does
    // not pass for a prompt refusal.
    EXPECT_LT(kwtest::secondsSince(start), 20) << "no time-out";
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_NE(failures[0].find("Permission denied"), std::string::npos) << failures[0];
    EXPECT_EQ(namesIn(target), std::vector<std::string>{});
    // A FIFO would hold the session for ever: only plain files are read.
    start = std::chrono::steady_clock::now();
    failures = drop(remote->fileWithName("fifo"), localDir(target));
    EXPECT_LT(kwtest::secondsSince(start), 20) << "no time-out";
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_NE(failures[0].find("not a plain file"), std::string::npos) << failures[0];
    EXPECT_EQ(namesIn(target), std::vector<std::string>{});
    EXPECT_EQ(drop(remote->fileWithName("tool"), localDir(target)), std::vector<std::string>{});
    // The host's file has mode 4755 and modeOf would show the leading 4, so 0755 means that the
    // set-user-id bit was not carried over.
    EXPECT_EQ(modeOf(target + "/tool"), 0755) << "only the permission bits";
}

// The mode lets the user create files in the directory, so the data can arrive; the final rename
// over the existing file is what the host refuses.
TEST_F(TransferFault, AMoveIntoPlaceThatFailsFailsTheUpload) {
    const peers::User& u = user("zsh");
    const std::string dir = remoteDir(u);
    // A sticky directory in which another user's file cannot be replaced.
    peers::shell("chown root " + q(dir) + " && chmod 1777 " + q(dir) + " && printf theirs > " + q(dir + "/f") +
                 " && chmod 644 " + q(dir + "/f"));
    auto doc = open(u, true);
    ASSERT_TRUE(doc);
    const std::string from = area_.file("up");
    fs::create_directories(from);
    kwtest::writeFile(from + "/f", "mine");
    auto failures = drop(localDir(from)->fileWithName("f"), listed(*doc, dir));
    EXPECT_EQ(failures.size(), 1u);
    EXPECT_EQ(kwtest::readFile(dir + "/f"), "theirs");
    EXPECT_EQ(namesIn(dir), std::vector<std::string>{"f"}) << "the temporary file went with the failure";
}

TEST_F(TransferFault, ReplacingADirectoryNeverTouchesTheUsersOwnFiles) {
    const peers::User& u = user("ksh93");
    const std::string dir = remoteDir(u);
    // The user already has entries with the names a backup of report might take, one a directory
    // and one a plain file. Neither may be overwritten, used or removed.
    peers::shell("cd " + q(dir) + " && mkdir -p report report.kwbbackup && echo old > report/a && echo keep > report.kwbbackup/keep"
                 " && echo keep > report.kwbbackup-0 && chown -R " + u.name + " .");
    auto doc = open(u, false);
    ASSERT_TRUE(doc);
    const std::string from = area_.file("up");
    fs::create_directories(from + "/report");
    kwtest::writeFile(from + "/report/a", "new");
    kwtest::writeFile(from + "/report/b", "new b");
    // A child that is no plain file fails the directory: the old one comes back.
    ASSERT_EQ(::mkfifo((from + "/report/c").c_str(), 0644), 0);
    // In sorted order, as namesIn returns it. The same list must hold after the failed and after
    // the successful replacement, so a backup left under any other name would show.
    const std::vector<std::string> everything = {"report", "report.kwbbackup", "report.kwbbackup-0"};
    auto failures = drop(localDir(from)->fileWithName("report"), listed(*doc, dir));
    EXPECT_EQ(failures.size(), 1u);
    // The host's file was written with echo and ends in a newline; the new one is written without,
    // so the two cannot be confused.
    EXPECT_EQ(kwtest::readFile(dir + "/report/a"), "old\n");
    EXPECT_FALSE(fs::exists(dir + "/report/b"));
    EXPECT_EQ(namesIn(dir), everything);
    EXPECT_EQ(kwtest::readFile(dir + "/report.kwbbackup/keep"), "keep\n");
    EXPECT_EQ(kwtest::readFile(dir + "/report.kwbbackup-0"), "keep\n");
    // Without it the replacement goes through, and the backup of the old one goes.
    fs::remove(from + "/report/c");
    // Both ends are fetched again, since the local listing still held the FIFO and the host's
    // directory has changed.
    EXPECT_EQ(drop(localDir(from)->fileWithName("report"), listed(*doc, dir)), std::vector<std::string>{});
    EXPECT_EQ(kwtest::readFile(dir + "/report/a"), "new");
    EXPECT_EQ(kwtest::readFile(dir + "/report/b"), "new b");
    EXPECT_EQ(namesIn(dir), everything);
    EXPECT_EQ(kwtest::readFile(dir + "/report.kwbbackup/keep"), "keep\n");
    EXPECT_EQ(kwtest::readFile(dir + "/report.kwbbackup-0"), "keep\n");
}

TEST_F(TransferFault, KillingTheShellHalfWayThroughAReplaceKeepsTheOriginal) {
    const peers::User& u = user("bash");
    const std::string dir = remoteDir(u);
    peers::shell("printf original > " + q(dir + "/victim") + " && chown " + u.name + " " + q(dir + "/victim"));
    auto doc = open(u, true);
    ASSERT_TRUE(doc);
    const std::string from = area_.file("up");
    fs::create_directories(from);
    // At 64 MiB the upload is still running when the killer sees 4 MiB on the disk, so the kill
    // falls in the middle of the data.
    peers::shell("head -c 67108864 /dev/urandom > " + q(from + "/victim"));
    kwtest::writeFile(from + "/small", "small");
    const passwd* pw = ::getpwnam(u.name.c_str());
    ASSERT_TRUE(pw);
    // The session's shell, its subshell and the decoder are the processes of the user
    // working in this run's own directory; they go once the data flows.
    std::atomic<bool> killed{false};
    // A thread of its own, because drop does not return before the transfer ends. The limit of 60
    // seconds lets the join below return even if no data flows; the check of killed then reports
    // it.
    std::thread killer([&]() {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!killed && std::chrono::steady_clock::now() < until) {
            bool flowing = false;
            // The name of the temporary file is not assumed: anything beside victim that has
            // passed 4 MiB counts as the upload.
            for (const std::string& name : namesIn(dir))
                if (name != "victim" && fs::file_size(dir + "/" + name) > (4u << 20)) flowing = true;
            if (flowing) {
                // SIGKILL cannot be caught, so the shell gets no chance to tidy up and the
                // cleaning has to come from the program.
                for (pid_t pid : processesIn(pw->pw_uid, dir)) ::kill(pid, SIGKILL);
                killed = true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    auto failures = drop(localDir(from)->fileWithName("victim"), listed(*doc, dir));
    // Joined before the first ASSERT after it: leaving the test with a joinable thread would
    // terminate the whole program.
    killer.join();
    ASSERT_TRUE(killed);
    EXPECT_EQ(failures.size(), 1u);
    EXPECT_EQ(kwtest::readFile(dir + "/victim"), "original");
    EXPECT_EQ(namesIn(dir), std::vector<std::string>{"victim"}) << "the temporary file is removed through another session";
    // The pool goes on with sessions that work.
    EXPECT_EQ(drop(localDir(from)->fileWithName("small"), listed(*doc, dir)), std::vector<std::string>{});
    EXPECT_EQ(kwtest::readFile(dir + "/small"), "small");
    expectPoolInStep(*doc);
}

// A directory replaced half-way comes back whole however the upload ends: given up by an
// abort (which closes its session) or with its session killed under it.
TEST_F(TransferFault, ADirectoryReplacedHalfWayComesBack) {
    const peers::User& u = user("bash");
    const std::string from = area_.file("up");
    fs::create_directories(from + "/tree");
    peers::shell("head -c 67108864 /dev/urandom > " + q(from + "/tree/big"));
    kwtest::writeFile(from + "/tree/a", "new");
    const passwd* pw = ::getpwnam(u.name.c_str());
    ASSERT_TRUE(pw);
    // Each round has a fresh host directory and connection, so the second does not depend on what
    // the first left.
    for (bool kill : {false, true}) {
        SCOPED_TRACE(kill ? "the shell killed" : "aborted");
        const std::string dir = remoteDir(u);
        // The recursive chown gives the user the old tree too, which the upload must be able to
        // move aside and bring back.
        peers::shell("mkdir " + q(dir + "/tree") + " && echo old > " + q(dir + "/tree/a") + " && chown -R " + u.name + " " + q(dir));
        auto doc = open(u, true);
        ASSERT_TRUE(doc);
        // The data flows once a temporary file in the new directory grows.
        auto flowing = [&]() {
            // Polled while the tree is being replaced, so the directory may be missing for a
            // moment; the error code turns that into an empty listing instead of an exception.
            std::error_code ec;
            for (const auto& e : fs::directory_iterator(dir + "/tree", ec))
                if (e.path().filename().string().rfind(".kwtmp-", 0) == 0 && fs::file_size(e.path(), ec) > (4u << 20)) return true;
            return false;
        };
        size_t before = panel_->questions().size();
        // Not through drop, because the test has to step in while the data flows.
        listed(*doc, dir)->remoteFileDropped(localDir(from)->fileWithName("tree"), 0);
        ASSERT_TRUE(kwtest::runUntil(flowing, 60));
        if (kill) {
            // Picks the processes working in the new tree. The list must not be empty, or the
            // round would end as an ordinary successful upload.
            const std::vector<pid_t> inTree = processesIn(pw->pw_uid, dir + "/tree");
            ASSERT_FALSE(inTree.empty());
            for (pid_t pid : inTree) ::kill(pid, SIGKILL);
        } else {
            // Goes over a copy of the rows, since killing a process may change the list during the
            // loop.
            for (const auto& cell : std::vector(KWProcessPanelManager::shared().rows())) cell->killProcess();
        }
        EXPECT_TRUE(waitForOperations(60));
        EXPECT_EQ(namesIn(dir), std::vector<std::string>{"tree"}) << "no backup or temporary file is left";
        // The file big was in the new tree alone, so a list with just "a" shows that the old
        // directory is back and not a mixture of the two.
        EXPECT_EQ(namesIn(dir + "/tree"), std::vector<std::string>{"a"});
        EXPECT_EQ(kwtest::readFile(dir + "/tree/a"), "old\n");
        // An abort is the user's own choice and needs no notice, so a new question is required in
        // the killed round alone.
        if (kill) {
            EXPECT_GT(panel_->questions().size(), before) << "the failure is shown";
        }
        expectPoolInStep(*doc);
    }
}

TEST_F(TransferFault, AnAbortedTransferLeavesItsSessionsInStep) {
    const peers::User& u = user("dash");
    const std::string dir = remoteDir(u);
    peers::shell("head -c 33554432 /dev/urandom > " + q(dir + "/down") + " && chown " + u.name + " " + q(dir + "/down"));
    const std::string from = area_.file("up"), target = area_.file("down");
    fs::create_directories(from);
    fs::create_directories(target);
    peers::shell("head -c 33554432 /dev/urandom > " + q(from + "/up"));
    for (bool ssh : {false, true}) {
        SCOPED_TRACE(ssh ? "ssh" : "rexec");
        auto doc = open(u, ssh);
        ASSERT_TRUE(doc);
        // One download and one upload for each connection. The listings come from this round's
        // document and are made before the first abort.
        struct Case {
            KWFileRepPtr source, into;
            std::string watched;  // where the partial file shows
        } cases[] = {
            {listed(*doc, dir)->fileWithName("down"), localDir(target), target},
            {localDir(from)->fileWithName("up"), listed(*doc, dir), dir},
        };
        for (const Case& c : cases) {
            // The list from before serves twice: a longer one shows that the partial file exists
            // and the abort can begin, and an equal one at the end shows that it was removed.
            const auto before = namesIn(c.watched);
            c.into->remoteFileDropped(c.source, 0);
            ASSERT_TRUE(kwtest::runUntil([&]() { return namesIn(c.watched).size() > before.size(); }, 30));
            for (const auto& cell : std::vector(KWProcessPanelManager::shared().rows())) cell->killProcess();
            EXPECT_TRUE(waitForOperations(60));
            EXPECT_EQ(namesIn(c.watched), before) << "nothing of the aborted transfer is left";
            expectPoolInStep(*doc);
        }
    }
}

TEST_F(TransferFault, ADecoderThatStopsEarlyIsDrainedAndNothingReachesTheShell) {
    const peers::User& u = user("dash");
    const std::string dir = remoteDir(u);
    const std::string from = area_.file("up");
    fs::create_directories(from);
    peers::shell("head -c 3000000 /dev/urandom > " + q(from + "/f"));
    const std::string decoder = scripts_ + "/uudecode-broken";
    // Reads five lines, complains and exits with 3. The 3000000 bytes make 66667 data lines, far
    // more than a pipe holds, so the rest must be read by something else or the shell would take
    // the lines for commands.
    kwtest::writeFile(decoder, "#!/bin/sh\nhead -n 5 >/dev/null\necho 'broken decoder' >&2\nexit 3\n");
    ::chmod(decoder.c_str(), 0755);
    defaults_.set("UUDecodePath", decoder);
    for (bool ssh : {false, true}) {
        SCOPED_TRACE(ssh ? "ssh" : "rexec");
        auto doc = open(u, ssh);
        ASSERT_TRUE(doc);
        ASSERT_EQ(doc->uudecodePath(), decoder);
        auto failures = drop(localDir(from)->fileWithName("f"), listed(*doc, dir));
        ASSERT_EQ(failures.size(), 1u);
        // What the decoder wrote to its standard error must reach the user as the reason.
        EXPECT_NE(failures[0].find("broken decoder"), std::string::npos) << failures[0];
        EXPECT_EQ(failures[0].find("not found"), std::string::npos) << "a data line ran as a command: " << failures[0];
        EXPECT_EQ(namesIn(dir), std::vector<std::string>{});
        expectPoolInStep(*doc);
    }
}

// Many uploads in a row on one session: whatever the decoder reads at the end of each, the
// shell never gets a part of a line.
TEST_F(TransferFault, ManySmallUploadsLeaveTheSessionInStep) {
    const std::string from = area_.file("many");
    fs::create_directories(from);
    // Sizes run from 0 to 2793 in steps of 7. As 7 and 45 have no common factor, every possible
    // length of the last encoded line occurs: file 45, for example, has 315 bytes, exactly seven
    // full lines.
    for (int i = 0; i < 400; ++i) kwtest::writeFile(from + "/f" + std::to_string(i), std::string(static_cast<size_t>(i * 7 % 3000), 'x'));
    for (const char* label : {"bash", "dash"}) {
        const peers::User& u = user(label);
        SCOPED_TRACE(label);
        const std::string dir = remoteDir(u);
        auto doc = open(u, true);
        ASSERT_TRUE(doc);
        // The whole directory goes in one drop, with 300 seconds for all 400 files.
        EXPECT_EQ(drop(localDir(from), listed(*doc, dir), 0, 300), std::vector<std::string>{});
        // The count covers every name in the directory, so a lost file or a leftover temporary one
        // changes it.
        EXPECT_EQ(namesIn(dir + "/many").size(), 400u);
        expectPoolInStep(*doc);
    }
}

// An upload streams into the decoder: the shell never holds it.
TEST_F(TransferFault, AGigabyteUploadKeepsTheHostsShellSmall) {
    const char* slow = std::getenv("KW_SKIP_SLOW_PEERS");
    if (slow && std::string(slow) == "1") GTEST_SKIP() << "KW_SKIP_SLOW_PEERS=1";
    const peers::User& u = user("bash");
    const std::string dir = remoteDir(u);
    auto doc = open(u, true);
    ASSERT_TRUE(doc);
    const std::string from = area_.file("up");
    fs::create_directories(from);
    peers::shell("head -c 1073741824 /dev/urandom > " + q(from + "/big"));
    const passwd* pw = ::getpwnam(u.name.c_str());
    ASSERT_TRUE(pw);
    // The peak resident memory of every process of the session in the target directory:
    // its shell, the subshell and uudecode.
    std::atomic<bool> done{false};
    // Filled by the sampler alone and read here after the join, so it needs no lock. Processes of
    // the same name share one entry, the highest value.
    std::map<std::string, long> peakKB;
    std::thread sampler([&]() {
        while (!done) {
            for (pid_t pid : processesIn(pw->pw_uid, dir)) {
                std::ifstream status("/proc/" + std::to_string(pid) + "/status");
                std::string line, name;
                long hwm = -1;
                // VmHWM is the peak since the process started, in kB, so a sample every 50 ms also
                // catches peaks between two looks.
                while (std::getline(status, line)) {
                    if (line.rfind("Name:", 0) == 0) name = line.substr(line.find_first_not_of(" \t", 5));
                    if (line.rfind("VmHWM:", 0) == 0) hwm = std::atol(line.c_str() + 6);
                }
                // A process that ended meanwhile leaves the name empty and is passed over; one
                // without a VmHWM line keeps -1 and cannot raise a peak.
                if (!name.empty() && hwm > peakKB[name]) peakKB[name] = hwm;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    auto failures = drop(localDir(from)->fileWithName("big"), listed(*doc, dir), 0, 600);
    // Set after the drop has returned whatever its outcome, and the thread is joined before any
    // check can leave the test.
    done = true;
    sampler.join();
    EXPECT_EQ(failures, std::vector<std::string>{});
    EXPECT_EQ(fs::file_size(dir + "/big"), 1073741824u);
    // Without these two checks an empty map would pass the loop below with nothing measured.
    ASSERT_TRUE(peakKB.count("bash")) << "the session's shell was seen";
    ASSERT_TRUE(peakKB.count("uudecode")) << "the decoder was seen";
    for (auto& [name, kb] : peakKB) {
        RecordProperty("VmHWM_kB_" + name, std::to_string(kb));
        // The limit of 64 MiB is a sixteenth of the file, so a process that collected the upload
        // in memory would go far beyond it.
        EXPECT_LT(kb, 64 * 1024) << name;
    }
}

}  // namespace
