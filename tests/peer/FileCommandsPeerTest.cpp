// The file commands of a shell connection, given the way the windows give them, on the real
// shells and userlands over rexec and ssh, and checked on the host's disk: every command on
// names that trip shells up (and none of those names runs anything), what is in the way of a
// rename, move, copy or link as the host has it, and the permission texts chmod is given.
// Needs root and the peers; skips otherwise.
#include "PeerSupport.h"

#include "ScriptedProcessPresenter.h"
#include "TestSupport.h"
#include "engine/KWConnection.h"
#include "engine/KWProcessPanelManager.h"
#include "engine/KWThreadArgument.h"
#include "model/KWMultipleRep.h"
#include "model/KWOpCode.h"
#include "platform/Alert.h"
#include "util/ShellQuoting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Names as the host's bytes. Each that could run a command would make "kwcanary".
const std::vector<std::string> kHostile = {
    "a b",        "it's",        "say \"hi\"",           "new\nline",          "back\\slash",
    "star*",      "what?",       "$(touch kwcanary)",    "`touch kwcanary`",   "semi;touch kwcanary",
    "-rf",        "~tilde",      "#hash",                "gr\xC3\xBC\xC3\x9F" "e", "bad\xFF\xFE",
};
constexpr const char* kCanary = "kwcanary";

struct Stat {
    bool exists = false;
    struct stat st{};
};
Stat statOf(const std::string& path) {
    Stat s;
    s.exists = ::lstat(path.c_str(), &s.st) == 0;
    return s;
}
bool exists(const std::string& path) { return statOf(path).exists; }
bool isDir(const std::string& path) {
    Stat s = statOf(path);
    return s.exists && S_ISDIR(s.st.st_mode);
}
int modeOf(const std::string& path) {
    Stat s = statOf(path);
    return s.exists ? static_cast<int>(s.st.st_mode & 07777) : -1;
}
std::string linkOf(const std::string& path) {
    std::array<char, 4096> buf{};
    ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size() - 1);
    return n > 0 ? std::string(buf.data(), static_cast<size_t>(n)) : std::string();
}
std::string contentOf(const std::string& path) { return exists(path) ? kwtest::readFile(path) : std::string("(none)"); }

class FileCommandsPeer : public ::testing::Test {
protected:
    std::shared_ptr<kw::ScriptedAlertPresenter> alerts = std::make_shared<kw::ScriptedAlertPresenter>();
    std::shared_ptr<kwtest::ScriptedProcessPresenter> panel = std::make_shared<kwtest::ScriptedProcessPresenter>();
    peers::Defaults defaults;
    std::vector<std::string> bases;

    void SetUp() override {
        kw::setAlertPresenter(alerts);
        KWProcessPanelManager::shared().reset();
        KWProcessPanelManager::shared().setPresenter(panel);
        defaults.set("UsesThreads", "YES");
        defaults.set("SSHClientPath", peers::sshWrapper());
        KWThreadArgument::reloadUsesThreads();
        KWConnection::setAllocationRetryInterval(0.1);
    }
    void TearDown() override {
        EXPECT_TRUE(idle());
        for (const std::string& b : bases) peers::shell("rm -rf " + kw::bourneString(b));
        KWProcessPanelManager::shared().setPresenter(nullptr);
        KWProcessPanelManager::shared().reset();
        kw::setAlertPresenter(nullptr);
    }
    static bool idle(double seconds = 120) {
        return kwtest::runUntil(
            [] { return KWProcessPanelManager::shared().rows().empty() && !KWThreadArgument::anyRunning(); }, seconds);
    }
    // A directory of the user's own in the home, made for this run; `setup` runs in it as root
    // first. Its path.
    std::string makeBase(const std::string& user, const std::string& setup = {}) {
        std::string tmpl = peers::homeOf(user) + "/kwops.XXXXXX";
        if (!::mkdtemp(tmpl.data())) return {};
        bases.push_back(tmpl);
        std::string command = "cd " + kw::bourneString(tmpl) + (setup.empty() ? "" : " && " + setup) + " && chown -R " +
                              kw::bourneString(user) + " " + kw::bourneString(tmpl);
        std::string out;
        EXPECT_EQ(peers::shell(command, &out), 0) << out;
        return tmpl;
    }
    // Waits for every operation, then reads the directory again as the host has it.
    static bool settle(KWRexecFileSystemRep& doc, const KWFileRepPtr& dir) { return idle() && peers::list(doc, dir); }
    // The rep of a child named by the host's bytes.
    static KWFileRepPtr child(KWRexecFileSystemRep& doc, const KWFileRep& dir, const std::string& bytes) {
        for (const KWFileRepPtr& r : dir.fileArray())
            if (doc.convertStringToExternalEncoding(r->filename()) == bytes) return r;
        return nullptr;
    }
    // The name the program uses for the host's bytes.
    static std::string nameFor(KWRexecFileSystemRep& doc, const std::string& bytes) { return doc.nameFromExternalEncoding(bytes); }
    std::vector<std::string> failures() const { return panel->questionTexts(); }
};

TEST_F(FileCommandsPeer, EveryCommandOnNamesThatTripShellsUpAndNoneRunsAnything) {
    REQUIRE_PEERS();
    struct Run {
        bool ssh;
        const peers::User* user;
        const char* encoding;  // none: the connection's default
    };
    std::vector<Run> runs;
    for (bool ssh : {false, true})
        for (const peers::User& u : P.users) runs.push_back({ssh, &u, nullptr});
    runs.push_back({false, &P.users[0], "4"});  // UTF-8: the invalid name's bytes as they are
    for (const Run& run : runs) {
        const bool ssh = run.ssh;
        const peers::User& u = *run.user;
        {
            SCOPED_TRACE(std::string(ssh ? "ssh " : "rexec ") + u.name + (run.encoding ? std::string(" encoding ") + run.encoding : ""));
            panel->clear();
            alerts->clear();
            std::string setup = "mkdir into moved links newdirs newfiles";
            for (size_t i = 0; i < kHostile.size(); ++i)
                setup += " && printf " + std::to_string(i) + " > " + kw::bourneString(kHostile[i]);
            const std::string base = makeBase(u.name, setup);
            ASSERT_FALSE(base.empty());
            kw::PLDict dict = peers::connection(P, u.name, ssh);
            if (run.encoding) dict.set("KWCharacterEncoding", run.encoding);
            auto o = peers::open(dict, ssh);
            ASSERT_EQ(o.result, 1) << o.errors;
            KWRexecFileSystemRep& doc = *o.doc;
            KWFileRepPtr dir = doc.directoryForPath(base);
            ASSERT_TRUE(peers::list(doc, dir));
            auto selection = [&](const std::vector<std::string>& names, const KWFileRepPtr& in) {
                std::vector<KWFileRepPtr> reps;
                for (const std::string& n : names) {
                    KWFileRepPtr r = child(doc, *in, n);
                    EXPECT_TRUE(r) << n;
                    if (r) reps.push_back(r);
                }
                return doc.newMultipleRep(reps);
            };
            auto hostile = [&]() { return selection(kHostile, dir); };
            // A command on every member of a selection, as the menus give it.
            auto onEach = [](int code, const std::shared_ptr<KWMultipleRep>& s) { s->fileOp(code, s, nullptr, {}); };

            // Permissions, octal and with the group's bits left alone; then the group.
            hostile()->setPerms(0640, 0, 0, 1, 1);
            ASSERT_TRUE(settle(doc, dir));
            for (const std::string& n : kHostile) EXPECT_EQ(modeOf(base + "/" + n), 0640) << n;
            hostile()->setPerms(0604, 0, 02070, 1, 1);
            ASSERT_TRUE(settle(doc, dir));
            for (const std::string& n : kHostile) EXPECT_EQ(modeOf(base + "/" + n), 0644) << n;
            const passwd* pw = ::getpwnam(u.name.c_str());
            ASSERT_TRUE(pw);
            const group* gr = ::getgrgid(pw->pw_gid);
            ASSERT_TRUE(gr);
            hostile()->setGroup(gr->gr_name);
            ASSERT_TRUE(settle(doc, dir));
            for (const std::string& n : kHostile) EXPECT_EQ(statOf(base + "/" + n).st.st_gid, pw->pw_gid) << n;

            // Copies into a directory, duplicates beside themselves.
            doc.directoryForPath(base + "/into")->fileOp(KWOpCopy, hostile());
            onEach(KWOpDuplicate, hostile());
            ASSERT_TRUE(settle(doc, dir));
            for (size_t i = 0; i < kHostile.size(); ++i) {
                EXPECT_EQ(contentOf(base + "/into/" + kHostile[i]), std::to_string(i)) << kHostile[i];
                EXPECT_EQ(contentOf(base + "/CopyOf" + kHostile[i]), std::to_string(i)) << kHostile[i];
            }

            // Archives made beside the files; the files deleted and brought back from them.
            ASSERT_FALSE(doc.compressPath().empty());
            onEach(KWOpCompress, hostile());
            ASSERT_TRUE(settle(doc, dir));
            std::vector<std::string> archives;
            for (const std::string& n : kHostile) archives.push_back(n + ".tar.gz");
            for (const std::string& a : archives) EXPECT_TRUE(exists(base + "/" + a)) << a;
            onEach(KWOpDelete, hostile());
            ASSERT_TRUE(settle(doc, dir));
            for (const std::string& n : kHostile) EXPECT_FALSE(exists(base + "/" + n)) << n;
            onEach(KWOpDecompress, selection(archives, dir));
            ASSERT_TRUE(settle(doc, dir));
            for (size_t i = 0; i < kHostile.size(); ++i) EXPECT_EQ(contentOf(base + "/" + kHostile[i]), std::to_string(i));

            // Renamed, all at once; then moved into a directory.
            for (const std::string& n : kHostile) child(doc, *dir, n)->changeNameTo(nameFor(doc, n + "2"));
            ASSERT_TRUE(settle(doc, dir));
            std::vector<std::string> renamed;
            for (size_t i = 0; i < kHostile.size(); ++i) {
                renamed.push_back(kHostile[i] + "2");
                EXPECT_FALSE(exists(base + "/" + kHostile[i])) << kHostile[i];
                EXPECT_EQ(contentOf(base + "/" + renamed.back()), std::to_string(i));
            }
            doc.directoryForPath(base + "/moved")->fileOp(KWOpMove, selection(renamed, dir));
            ASSERT_TRUE(settle(doc, dir));
            for (size_t i = 0; i < kHostile.size(); ++i) {
                EXPECT_FALSE(exists(base + "/" + renamed[i])) << renamed[i];
                EXPECT_EQ(contentOf(base + "/moved/" + renamed[i]), std::to_string(i));
            }

            // Links to the copies.
            KWFileRepPtr into = doc.directoryForPath(base + "/into");
            ASSERT_TRUE(peers::list(doc, into));
            doc.directoryForPath(base + "/links")->fileOp(KWOpLink, selection(kHostile, into));
            ASSERT_TRUE(settle(doc, dir));
            for (const std::string& n : kHostile) EXPECT_EQ(linkOf(base + "/links/" + n), base + "/into/" + n) << n;

            // New folders and files of each name.
            KWFileRepPtr newDirs = doc.directoryForPath(base + "/newdirs"), newFiles = doc.directoryForPath(base + "/newfiles");
            ASSERT_TRUE(peers::list(doc, newDirs));
            ASSERT_TRUE(peers::list(doc, newFiles));
            // One at a time in each directory: the panel runs one of a kind per directory.
            for (const std::string& n : kHostile) {
                newDirs->fileOp(KWOpNewFolder, newDirs, nullptr, nameFor(doc, n));
                newFiles->fileOp(KWOpNewFile, newFiles, nullptr, nameFor(doc, n));
                ASSERT_TRUE(idle());
            }
            ASSERT_TRUE(settle(doc, dir));
            for (const std::string& n : kHostile) {
                EXPECT_TRUE(isDir(base + "/newdirs/" + n)) << n;
                EXPECT_EQ(contentOf(base + "/newfiles/" + n), "") << n;
            }

            // And everything deleted.
            std::vector<std::string> all;
            for (const KWFileRepPtr& r : dir->fileArray()) all.push_back(doc.convertStringToExternalEncoding(r->filename()).value_or(""));
            alerts->script({kw::AlertDefault});  // "Destroy"
            onEach(KWOpDelete, selection(all, dir));
            ASSERT_TRUE(settle(doc, dir));
            EXPECT_EQ(dir->childCount(), 0u);
            std::string left;
            peers::shell("ls -A " + kw::bourneString(base), &left);
            EXPECT_EQ(left, "");

            EXPECT_EQ(failures(), std::vector<std::string>{});
            std::string found;
            peers::shell("find " + kw::bourneString(peers::homeOf(u.name)) + " -maxdepth 3 -name " + kCanary, &found);
            EXPECT_EQ(found, "") << "a name ran a command";
            doc.closeConnection();
        }
    }
}

}  // namespace
