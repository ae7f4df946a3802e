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
#include "shell/KWRexecOperation.h"
#include "util/ShellQuoting.h"
#include "util/StringAdditions.h"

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
        if (peers::env(nullptr)) defaults.set("SSHClientPath", peers::sshWrapper());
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
                    KWFileRepPtr r = in->fileWithName(n);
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
            for (const std::string& n : kHostile) dir->fileWithName(n)->changeNameTo(n + "2");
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
                newDirs->fileOp(KWOpNewFolder, newDirs, nullptr, n);
                newFiles->fileOp(KWOpNewFile, newFiles, nullptr, n);
                ASSERT_TRUE(idle());
            }
            ASSERT_TRUE(settle(doc, dir));
            for (const std::string& n : kHostile) {
                EXPECT_TRUE(isDir(base + "/newdirs/" + n)) << n;
                EXPECT_EQ(contentOf(base + "/newfiles/" + n), "") << n;
            }

            // And everything deleted.
            std::vector<std::string> all;
            for (const KWFileRepPtr& r : dir->fileArray()) all.push_back(r->filename());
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

// The host has the last word on what is in the way: a rename, move, copy or link never lands
// inside a directory, never replaces what the user was not asked about, and fails when what
// is there is not what the question was about. A new entry never opens what is there.
TEST_F(FileCommandsPeer, WhatIsInTheWayOnTheHostDecides) {
    REQUIRE_PEERS();
    struct Ctx {
        KWRexecFileSystemRep& doc;
        KWFileRepPtr dir;
        KWFileRepPtr rep(const std::string& name) const { return dir->fileWithName(name); }
        KWFileRepPtr sub(const std::string& name) const { return doc.directoryForPath(dir->fullPath() + "/" + name); }
    };
    struct Case {
        const char* what;
        std::string setup;   // as root in a fresh directory, before it is listed
        std::string behind;  // afterwards, behind the listing's back
        std::function<void(const Ctx&)> act;
        const char* says;    // what the failure says; none: it works
        // Paths in the directory and what they must be: "=text" a file holding it, "dir",
        // "->target" a link, "none".
        std::vector<std::pair<std::string, std::string>> expect;
    };
    auto rename = [](const char* from, const char* to) {
        return [=](const Ctx& c) { c.rep(from)->changeNameTo(to); };
    };
    auto into = [](int code, const char* name, const char* dir) {
        return [=](const Ctx& c) { c.sub(dir)->fileOp(code, c.rep(name)); };
    };
    const Case cases[] = {
        {"rename onto a name the listing did not show", "printf a >a", "printf b >b", rename("a", "b"),
         "b: already exists", {{"a", "=a"}, {"b", "=b"}}},
        {"rename onto a file, overwriting it", "printf a >a && printf b >b", "", rename("a", "b"), nullptr,
         {{"a", "none"}, {"b", "=a"}}},
        {"rename onto a directory", "printf a >a && mkdir b", "", rename("a", "b"), "b: is a directory, not replaced",
         {{"a", "=a"}, {"b/a", "none"}}},
        {"rename onto a link to a directory", "printf a >a && mkdir lib64 && ln -s lib64 lib", "", rename("a", "lib"),
         nullptr, {{"a", "none"}, {"lib", "=a"}, {"lib64/a", "none"}, {"lib64", "dir"}}},
        {"rename onto a file that became a directory", "printf a >a && printf b >b", "rm b && mkdir b", rename("a", "b"),
         "b: is not the file that was to be replaced", {{"a", "=a"}, {"b/a", "none"}}},
        {"move where the target holds a directory of the name", "printf a >a && mkdir d d/a", "", into(KWOpMove, "a", "d"),
         "d/a: is a directory, not replaced", {{"a", "=a"}, {"d/a/a", "none"}}},
        {"move replacing a file", "printf a >a && mkdir d && printf old >d/a", "", into(KWOpMove, "a", "d"), nullptr,
         {{"a", "none"}, {"d/a", "=a"}}},
        {"copy onto a file the listing did not show", "printf a >a && mkdir d", "printf old >d/a", into(KWOpCopy, "a", "d"),
         "d/a: already exists", {{"a", "=a"}, {"d/a", "=old"}}},
        {"copy replacing a file", "printf a >a && mkdir d && printf old >d/a", "", into(KWOpCopy, "a", "d"), nullptr,
         {{"a", "=a"}, {"d/a", "=a"}}},
        {"copy replacing a link to a directory", "printf a >a && mkdir d d/t && ln -s t d/a", "", into(KWOpCopy, "a", "d"),
         nullptr, {{"d/a", "=a"}, {"d/t/a", "none"}}},
        {"link where a link to the directory is", "mkdir lib64 d", "ln -s ../lib64 d/lib64", into(KWOpLink, "lib64", "d"),
         "d/lib64: already exists", {{"d/lib64", "->../lib64"}, {"lib64/lib64", "none"}}},
        {"link replacing a link", "mkdir lib64 d && ln -s ../lib64 d/lib64", "", into(KWOpLink, "lib64", "d"), nullptr,
         {{"d/lib64", "->@/lib64"}, {"lib64/lib64", "none"}}},
        {"new file where a FIFO is", "", "mkfifo f",
         [](const Ctx& c) { c.dir->fileOp(KWOpNewFile, c.dir, nullptr, "f"); }, "f: already exists", {}},
        {"duplicate when the host has the suggested name", "printf a >a", "printf x >CopyOfa",
         [](const Ctx& c) { c.rep("a")->fileOp(KWOpDuplicate, c.rep("a")); }, nullptr,
         {{"CopyOfa", "=x"}, {"CopyOfCopyOfa", "=a"}}},
        {"compress where the archive's name is taken", "printf a >a", "printf x >a.tar.gz",
         [](const Ctx& c) { c.rep("a")->fileOp(KWOpCompress, c.rep("a")); }, "a.tar.gz: already exists",
         {{"a", "=a"}, {"a.tar.gz", "=x"}}},
    };
    for (const peers::User& u : P.users) {
        auto o = peers::open(peers::connection(P, u.name, false), false);
        ASSERT_EQ(o.result, 1) << o.errors;
        for (const Case& c : cases) {
            SCOPED_TRACE(u.name + ": " + c.what);
            panel->clear();
            alerts->clear();
            panel->setFallback({1});              // "Replace" whatever the tree showed in the way
            alerts->setFallback(kw::AlertAlternate);  // "Overwrite"
            const std::string base = makeBase(u.name, c.setup.empty() ? std::string(":") : c.setup);
            ASSERT_FALSE(base.empty());
            Ctx ctx{*o.doc, o.doc->directoryForPath(base)};
            ASSERT_TRUE(peers::list(*o.doc, ctx.dir));
            if (exists(base + "/d")) {
                ASSERT_TRUE(peers::list(*o.doc, ctx.sub("d")));
            }
            if (!c.behind.empty()) {
                ASSERT_EQ(peers::shell("cd " + kw::bourneString(base) + " && " + c.behind), 0);
            }
            auto start = std::chrono::steady_clock::now();
            c.act(ctx);
            ASSERT_TRUE(idle(30));
            EXPECT_LT(kwtest::secondsSince(start), 20);
            std::vector<std::string> said;
            for (const std::string& t : panel->questionTexts())
                if (!kw::hasSuffix(t, " already exist")) said.push_back(t);  // the questions "Replace?" aside
            if (c.says) {
                ASSERT_EQ(said.size(), 1u);
                EXPECT_NE(said[0].find(c.says), std::string::npos) << said[0];
            } else {
                EXPECT_EQ(said, std::vector<std::string>{});
            }
            for (const auto& [path, what] : c.expect) {
                const std::string full = base + "/" + path;
                if (what == "none")
                    EXPECT_FALSE(exists(full)) << path;
                else if (what == "dir")
                    EXPECT_TRUE(isDir(full)) << path;
                else if (what[0] == '=')
                    EXPECT_EQ(contentOf(full), what.substr(1)) << path;
                else
                    EXPECT_EQ(linkOf(full), what[2] == '@' ? base + what.substr(3) : what.substr(2)) << path;
            }
        }
        o.doc->closeConnection();
    }
}

// What a mode text says is what chmod does on GNU and busybox alike: the bits the mask
// leaves alone keep each file's own value, all others take the mode's.
TEST_F(FileCommandsPeer, PermissionTextsChangeOnlyTheBitsTheyMay) {
    REQUIRE_PEERS();
    struct Case {
        int before, mode, unchanged;
    } cases[] = {
        {0644, 0754, 02070}, {04711, 0755, 07000}, {01600, 0777, 07000}, {0777, 0644, 0111},
        {02755, 0604, 01000}, {0755, 0, 0},        {0640, 06711, 01066}, {0600, 0644, 07777},
    };
    for (const peers::User& u : P.users) {
        SCOPED_TRACE(u.name);
        const passwd* pw = ::getpwnam(u.name.c_str());
        ASSERT_TRUE(pw);
        // Files of the user's own group: the set-group-ID bit stays only on those. The modes
        // come last, since a change of owner clears the set-ID bits.
        std::string setup = "true", modes = "true";
        for (size_t i = 0; i < std::size(cases); ++i) {
            char mode[8];
            std::snprintf(mode, sizeof mode, "%o", cases[i].before);
            setup += " && : >f" + std::to_string(i);
            modes += " && chmod " + std::string(mode) + " f" + std::to_string(i);
        }
        setup += " && chgrp -R " + std::to_string(pw->pw_gid) + " .";
        const std::string base = makeBase(u.name, setup);
        ASSERT_EQ(peers::shell("cd " + kw::bourneString(base) + " && " + modes), 0);
        auto o = peers::open(peers::connection(P, u.name, false), false);
        ASSERT_EQ(o.result, 1) << o.errors;
        KWFileRepPtr dir = o.doc->directoryForPath(base);
        ASSERT_TRUE(peers::list(*o.doc, dir));
        for (size_t i = 0; i < std::size(cases); ++i) dir->fileWithName("f" + std::to_string(i))->setPerms(cases[i].mode, 0, cases[i].unchanged, 1, 1);
        ASSERT_TRUE(idle());
        for (size_t i = 0; i < std::size(cases); ++i) {
            const Case& c = cases[i];
            const int expected = ((c.before & c.unchanged) | (c.mode & ~c.unchanged)) & 07777;
            EXPECT_EQ(modeOf(base + "/f" + std::to_string(i)), expected)
                << std::oct << c.before << " " << c.mode << " " << c.unchanged << ": "
                << KWRexecOperation::getPermString(c.mode, c.unchanged);
        }
        EXPECT_EQ(failures(), std::vector<std::string>{});
        o.doc->closeConnection();
    }
}

}  // namespace
