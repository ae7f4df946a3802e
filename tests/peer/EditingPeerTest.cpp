// Editing files of the real hosts in a local application, over rexec and ssh, through the
// real shells and userlands: the scripted editor saves by writing a new file and renaming it
// over the copy, saves again in place, and quits. Each save reaches the host once, byte for
// byte, keeping the file's mode; quitting ends the watch and removes the copy; a host that
// refuses the save back leaves the copy and says so. Needs root and the peers; skips otherwise.
#include "PeerSupport.h"

#include "ScriptedDesktop.h"
#include "ScriptedProcessPresenter.h"
#include "TestSupport.h"
#include "app/KWAppController.h"
#include "documents/KWDocumentMonitor.h"
#include "engine/KWProcessPanelManager.h"
#include "engine/KWThreadArgument.h"
#include "platform/Alert.h"
#include "util/ShellQuoting.h"
#include "util/StringAdditions.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using kwtest::modeOf;

// Every byte value, a CR LF and no newline at the end: what a text-minded transfer would spoil.
std::string binaryText() {
    std::string bytes;
    for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
    return bytes + "\r\nend";
}

struct Stamp {
    timespec modified{};
    bool operator==(const Stamp& o) const {
        return modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec;
    }
};

std::optional<Stamp> stampOf(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
    return Stamp{st.st_mtim};
}

struct Way {
    const char* label;  // the test user's shell
    bool ssh;
};

class EditingPeer : public ::testing::Test {
protected:
    std::shared_ptr<kwtest::ScriptedProcessPresenter> panel = std::make_shared<kwtest::ScriptedProcessPresenter>();
    std::shared_ptr<kw::ScriptedAlertPresenter> alerts = std::make_shared<kw::ScriptedAlertPresenter>();
    peers::Defaults defaults;
    std::vector<std::string> scratch;
    const peers::Env* env = nullptr;

    void SetUp() override {
        std::string why;
        env = peers::env(&why);
        if (!env) GTEST_SKIP() << "peer tests skipped: " << why;
        kw::setAlertPresenter(alerts);
        defaults.set("UsesThreads", "YES");
        defaults.set("SSHClientPath", peers::sshWrapper());
        KWAppController::initialize();
        KWAppController::shared().initGlobals();
        KWThreadArgument::reloadUsesThreads();
        KWProcessPanelManager::shared().reset();
        KWProcessPanelManager::shared().setPresenter(panel);
        KWDocumentMonitor::setPollInterval(0.2);
    }
    void TearDown() override {
        if (!env) return;
        EXPECT_TRUE(idle());
        KWDocumentMonitor::resetForTesting();
        KWProcessPanelManager::shared().setPresenter(nullptr);
        KWProcessPanelManager::shared().reset();
        KWAppController::shared().resetForTesting();
        kw::setAlertPresenter(nullptr);
        for (const std::string& d : scratch) peers::shell("rm -rf " + kw::bourneString(d));
    }
    static bool idle(double seconds = 60) {
        return kwtest::runUntil(
            [] { return KWProcessPanelManager::shared().rows().empty() && !KWThreadArgument::anyRunning(); }, seconds);
    }
    static const peers::User* user(const peers::Env& P, const std::string& label) {
        for (const peers::User& u : P.users)
            if (u.label == label) return &u;
        return nullptr;
    }
    // A directory of `owner`'s own for this run under `parent`, holding notes.txt (mode 0640).
    std::string makeDirectory(const std::string& parent, const std::string& owner) {
        static int counter = 0;
        std::string dir = parent + "/kw-edit-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
        scratch.push_back(dir);
        const std::string q = kw::bourneString(dir);
        EXPECT_EQ(peers::shell("mkdir " + q + " && printf 'first\\n' > " + q + "/notes.txt && chmod 0640 " + q +
                               "/notes.txt && chown -R " + owner + " " + q),
                  0);
        return dir;
    }
    std::string makeDirectory(const peers::User& u) { return makeDirectory(peers::homeOf(u.name), u.name); }
    // The FTP user's, under its upload directory.
    std::string makeDirectory(const peers::FtpEnv& F) { return makeDirectory(peers::homeOf(F.user) + "/upload", F.user); }
    // How many save backs the process panel showed, each counted once however long it ran.
    int saveBacksShown() const {
        int count = 0;
        bool showing = false;
        for (const auto& shown : panel->shown()) {
            bool now = false;
            for (const std::string& row : shown.state.rows) now = now || kw::hasPrefix(row, "Saving Back ");
            if (now && !showing) ++count;
            showing = now;
        }
        return count;
    }
    // Opens the file as a double click does and waits until the editor has its copy.
    KWDocumentMonitor::Ptr openWatched(const KWFileRepPtr& rep, const kwtest::ScriptedDesktop& desktop) {
        rep->openDocument();
        auto m = KWDocumentMonitor::monitorForDoc(*rep);
        EXPECT_TRUE(m) << "no monitor for " << rep->fullPath();
        if (!m) return nullptr;
        kwtest::runUntil([&]() { return m->monitorStatus() == KWDocumentMonitor::Monitored || !kwtest::isWatched(m); }, 60);
        if (m->monitorStatus() != KWDocumentMonitor::Monitored) {
            ADD_FAILURE() << "not watched, status " << m->monitorStatus()
                          << (panel->failures().empty() ? "" : ": " + panel->failures().back());
            return nullptr;
        }
        EXPECT_TRUE(kwtest::runUntil([&]() { return desktop.started(); }, 20));
        return m;
    }
    // The whole edit of `dir`/notes.txt of an open connection: saved by rename, saved in
    // place, quit; each save reaches the host once, whole, keeping the file's mode.
    void editSaveAndQuit(KWRexecFileSystemRep& doc, const std::string& dir) {
        kwtest::ScriptedDesktop desktop;
        const std::string remoteFile = dir + "/notes.txt";
        KWFileRepPtr dirRep = doc.directoryForPath(dir);
        ASSERT_TRUE(dirRep);
        ASSERT_TRUE(peers::list(doc, dirRep));
        KWFileRepPtr rep = dirRep->fileWithName("notes.txt");
        ASSERT_TRUE(rep);

        const std::string first = binaryText(), second = "saved in place\n";
        desktop.plan({{"rename", first}, {"write", second}, {"quit", ""}});
        panel->clear();
        auto m = openWatched(rep, desktop);
        ASSERT_TRUE(m);
        const std::string copy = m->docPath();
        EXPECT_EQ(desktop.editedFile(), copy);
        EXPECT_EQ(kwtest::readFile(copy), "first\n");
        EXPECT_EQ(modeOf(copy), 0600);

        int step = 0;
        for (const std::string& saved : {first, second}) {
            SCOPED_TRACE("save " + std::to_string(step + 1));
            desktop.go(++step);
            ASSERT_TRUE(kwtest::runUntil([&]() { return desktop.done(step); }, 20));
            ASSERT_TRUE(kwtest::runUntil([&]() { return kwtest::readFile(remoteFile) == saved; }, 60))
                << (panel->failures().empty() ? "" : panel->failures().back());
            ASSERT_TRUE(idle());
            auto arrived = stampOf(remoteFile);
            kwtest::spinFor(1.0);  // polls that must not send it again
            EXPECT_TRUE(stampOf(remoteFile) == arrived) << "the host was written again";
            EXPECT_EQ(saveBacksShown(), step);
            EXPECT_EQ(modeOf(remoteFile), 0640) << "the host's mode stays";
        }
        EXPECT_DOUBLE_EQ(rep->fSize(), static_cast<double>(second.size()));
        EXPECT_TRUE(panel->failures().empty()) << panel->failures().front();

        desktop.go(++step);
        ASSERT_TRUE(kwtest::runUntil([&]() { return !kwtest::isWatched(m); }, 20)) << "quitting ends the watch";
        EXPECT_FALSE(kwtest::existsAt(copy));
        EXPECT_EQ(kwtest::readFile(remoteFile), second);
        EXPECT_TRUE(alerts->shown().empty()) << alerts->shown().front().message;
    }
    // `dir`/notes.txt opened, then made read-only with its directory behind the listing's
    // back: the save back fails, is told, and the changes stay in the copy.
    void refusedSaveBack(KWRexecFileSystemRep& doc, const std::string& dir, const std::string& hostName) {
        kwtest::ScriptedDesktop desktop;
        const std::string remoteFile = dir + "/notes.txt";
        KWFileRepPtr dirRep = doc.directoryForPath(dir);
        ASSERT_TRUE(dirRep);
        ASSERT_TRUE(peers::list(doc, dirRep));
        KWFileRepPtr rep = dirRep->fileWithName("notes.txt");
        ASSERT_TRUE(rep);
        desktop.plan({{"write", "my changes\n"}, {"quit", ""}});
        auto m = openWatched(rep, desktop);
        ASSERT_TRUE(m);
        const std::string copy = m->docPath();
        const std::string q = kw::bourneString(dir);
        ASSERT_EQ(peers::shell("chmod 0444 " + q + "/notes.txt && chmod 0555 " + q), 0);

        desktop.go(1);
        ASSERT_TRUE(kwtest::runUntil([&]() { return !panel->failures().empty(); }, 60)) << "the refusal is told";
        ASSERT_TRUE(idle());
        desktop.go(2);
        ASSERT_TRUE(kwtest::runUntil([&]() { return !kwtest::isWatched(m); }, 20));
        EXPECT_EQ(kwtest::readFile(copy), "my changes\n") << "the changes the host refused stay on this disk";
        EXPECT_TRUE(kwtest::anyAlertSays(*alerts, copy + " holds changes that were not saved back to " + hostName))
            << (panel->failures().empty() ? "" : panel->failures().front());
        EXPECT_EQ(kwtest::readFile(remoteFile), "first\n");
        panel->clear();
        alerts->clear();
    }
};

TEST_F(EditingPeer, EachSaveReachesTheHostOnceByteForByte) {
    const peers::Env& P = *env;
    const Way ways[] = {{"bash", false}, {"bash", true}, {"dash", false}, {"zsh", true}};
    for (const Way& way : ways) {
        const peers::User* u = user(P, way.label);
        ASSERT_TRUE(u) << way.label;
        SCOPED_TRACE(std::string(way.ssh ? "ssh " : "rexec ") + u->name);
        const std::string dir = makeDirectory(*u);
        auto o = peers::open(peers::connection(P, u->name, way.ssh), way.ssh);
        ASSERT_EQ(o.result, 1) << o.errors;
        editSaveAndQuit(*o.doc, dir);
        o.doc->closeConnection();
        ASSERT_TRUE(idle());
    }
}

// Each FTP server: the whole edit, then one whose save back the server refuses.
TEST_F(EditingPeer, EditingOnEachFtpServer) {
    REQUIRE_FTP_PEERS();
    for (const peers::FtpServer& server : F.servers) {
        SCOPED_TRACE(server.name);
        const std::string edited = makeDirectory(F), refused = makeDirectory(F);
        auto o = peers::openFtp(server, F.user, F.password);
        ASSERT_EQ(o.result, 1) << o.errors;
        editSaveAndQuit(*o.doc, edited);
        refusedSaveBack(*o.doc, refused, server.host);
        o.doc->closeConnection();
        ASSERT_TRUE(idle());
    }
}

TEST_F(EditingPeer, ARefusedSaveBackKeepsTheCopyAndSaysSo) {
    const peers::Env& P = *env;
    for (bool ssh : {false, true}) {
        const peers::User* u = user(P, "bash");
        ASSERT_TRUE(u);
        SCOPED_TRACE(ssh ? "ssh" : "rexec");
        const std::string dir = makeDirectory(*u);
        auto o = peers::open(peers::connection(P, u->name, ssh), ssh);
        ASSERT_EQ(o.result, 1) << o.errors;
        refusedSaveBack(*o.doc, dir, P.host);
        o.doc->closeConnection();
        ASSERT_TRUE(idle());
    }
}

// One run of kelpwire-cli edit as a user runs it, $EDITOR a script that saves the `saves` in
// turn (the first by rename, the others in place) and after each waits until the host has it,
// or with `refused` a few polls' time; what the run printed and the copies it left.
struct CliEdit {
    peers::CliRun run;
    std::vector<std::string> leftOver;  // contents of the files left in the document directory
};

CliEdit cliEdit(const std::string& url, const std::string& remoteFile, const std::string& password,
                const std::vector<std::string>& saves, bool refused) {
    kwtest::TempDir home;
    std::string script = "#!/bin/sh\n"
                         // Bounded: 600 tries of 0.1 s.
                         "arrived() { n=0; until cmp -s \"$1\" " + kw::bourneString(remoteFile) + "; do\n"
                         "  n=$((n + 1)); [ $n -gt 600 ] && exit 3; sleep 0.1; done; }\n";
    for (size_t i = 0; i < saves.size(); ++i) {
        const std::string text = home.file("save-" + std::to_string(i));
        kwtest::writeFile(text, saves[i]);
        script += i == 0 ? "cp " + kw::bourneString(text) + " \"$1.new\" && mv -f \"$1.new\" \"$1\" || exit 4\n"
                         : "cat " + kw::bourneString(text) + " > \"$1\" || exit 4\n";
        script += refused ? "sleep 5\n" : "arrived " + kw::bourneString(text) + "\n";
    }
    const std::string editor = home.file("editor.sh");
    kwtest::writeFile(editor, script);
    ::chmod(editor.c_str(), 0755);
    CliEdit out;
    out.run = peers::cli({"--ssh-command", peers::sshWrapper(), "edit", url}, home.path(), password, 120,
                         {"EDITOR=" + editor});
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(home.file("run/kelpwire"), ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        if (!it->is_directory()) out.leftOver.push_back(kwtest::readFile(it->path()));
    return out;
}

TEST_F(EditingPeer, KelpwireCliEditSendsEachSaveUntilTheEditorEnds) {
    const peers::Env& P = *env;
    for (bool ssh : {false, true}) {
        SCOPED_TRACE(ssh ? "ssh" : "rexec");
        const peers::User* u = user(P, "bash");
        ASSERT_TRUE(u);
        const std::string dir = makeDirectory(*u), remoteFile = dir + "/notes.txt";
        const std::string url = std::string(ssh ? "ssh://" : "unix://") + u->name + "@" + P.host + ":" +
                                std::to_string(ssh ? P.sshPort : P.rexecPort) + dir + "/notes.txt";
        auto edit = cliEdit(url, remoteFile, ssh ? "" : P.password, {binaryText(), "saved in place\n"}, false);
        EXPECT_EQ(edit.run.status, 0) << edit.run.err;
        EXPECT_EQ(kwtest::readFile(remoteFile), "saved in place\n");
        EXPECT_EQ(modeOf(remoteFile), 0640);
        EXPECT_TRUE(edit.leftOver.empty()) << "the copy is gone";

        // Refused: the file and its directory made read-only on the host.
        const std::string q = kw::bourneString(dir);
        ASSERT_EQ(peers::shell("chmod 0444 " + q + "/notes.txt && chmod 0555 " + q), 0);
        edit = cliEdit(url, remoteFile, ssh ? "" : P.password, {"my changes\n"}, true);
        EXPECT_EQ(edit.run.status, 1);
        EXPECT_NE(edit.run.err.find("holds changes that were not saved back"), std::string::npos) << edit.run.err;
        EXPECT_EQ(edit.leftOver, std::vector<std::string>{"my changes\n"}) << "the refused changes stay";
        EXPECT_EQ(kwtest::readFile(remoteFile), "saved in place\n");
    }
}

TEST_F(EditingPeer, KelpwireCliEditOverFtp) {
    REQUIRE_FTP_PEERS();
    for (const peers::FtpServer& server : F.servers) {
        SCOPED_TRACE(server.name);
        const std::string dir = makeDirectory(F), remoteFile = dir + "/notes.txt";
        const std::string q = kw::bourneString(dir);
        const std::string url = "ftp://" + F.user + "@" + server.hostPort() + "/~/upload/" +
                                dir.substr(dir.rfind('/') + 1) + "/notes.txt";
        auto edit = cliEdit(url, remoteFile, F.password, {binaryText(), "saved in place\n"}, false);
        EXPECT_EQ(edit.run.status, 0) << edit.run.err;
        EXPECT_EQ(kwtest::readFile(remoteFile), "saved in place\n");
        EXPECT_EQ(modeOf(remoteFile), 0640);
        EXPECT_TRUE(edit.leftOver.empty()) << "the copy is gone";

        ASSERT_EQ(peers::shell("chmod 0444 " + q + "/notes.txt && chmod 0555 " + q), 0);
        edit = cliEdit(url, remoteFile, F.password, {"my changes\n"}, true);
        EXPECT_EQ(edit.run.status, 1);
        EXPECT_NE(edit.run.err.find("holds changes that were not saved back"), std::string::npos) << edit.run.err;
        EXPECT_EQ(edit.leftOver, std::vector<std::string>{"my changes\n"}) << "the refused changes stay";
        EXPECT_EQ(kwtest::readFile(remoteFile), "saved in place\n");
    }
}

}  // namespace
