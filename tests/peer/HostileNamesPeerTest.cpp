// Directories any user can fill with what trips a listing or a command line up, listed and
// acted on through the real shells and userlands (GNU and busybox) over rexec and ssh: links
// whose own names hold " -> ", files of the year 10000, entries ls cannot stat, names with
// bytes the connection's encoding has no character for, and encodings that hide quotes.
// Needs root and the peers; skips otherwise.
#include "PeerSupport.h"

#include "TestSupport.h"
#include "engine/KWFileHandle.h"
#include "shell/CommandParser.h"
#include "util/ShellQuoting.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// A directory of the test user's own under `parent`, made for one test and removed after it.
class Scratch {
public:
    Scratch(const std::string& user, const std::string& parent) : user_(user) {
        static int counter = 0;
        path_ = parent + "/kw-hostile-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
        run("mkdir " + kw::bourneString(path_));
    }
    ~Scratch() { peers::shell("rm -rf " + kw::bourneString(path_)); }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    const std::string& path() const { return path_; }
    // Runs a command as the user inside the directory.
    void as(const std::string& command) const { run("cd " + kw::bourneString(path_) + " && " + command); }

private:
    void run(const std::string& command) const {
        std::string output;
        const int status = peers::shell("runuser -u " + user_ + " -- /bin/sh -c " + kw::bourneString(command), &output);
        EXPECT_EQ(status, 0) << command << ": " << output;
    }
    std::string user_, path_;
};

const peers::User* userLabelled(const peers::Env& P, const std::string& label) {
    for (const peers::User& u : P.users)
        if (u.label == label) return &u;
    return nullptr;
}

std::vector<std::string> namesIn(const KWFileRep& dir) {
    std::vector<std::string> names;
    for (const KWFileRepPtr& r : dir.fileArray()) names.push_back(r->filename());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(HostileNamesPeer, ArrowsInNamesDistantYearsAndUnreadableEntries) {
    REQUIRE_PEERS();
    peers::Defaults d;
    d.set("SSHClientPath", peers::sshWrapper());
    struct Variant {
        const char* label;
        const char* lsFlags;  // none: what the probe chose
    } variants[] = {{"bash", nullptr}, {"bash", "-la"}, {"busybox", nullptr}};
    for (bool ssh : {false, true}) {
        for (const Variant& v : variants) {
            const peers::User* u = userLabelled(P, v.label);
            ASSERT_TRUE(u) << v.label;
            SCOPED_TRACE(std::string(ssh ? "ssh " : "rexec ") + u->name + (v.lsFlags ? std::string(" ls ") + v.lsFlags : ""));
            auto o = peers::open(peers::connection(P, u->name, ssh), ssh);
            ASSERT_EQ(o.result, 1) << o.errors;
            if (v.lsFlags) o.doc->setLsStyle(v.lsFlags, o.doc->ownerNameLength());

            // A file "a" and a link named "a -> b" to "c d": busybox and a plain ls -la show
            // the link as "a -> b -> c d".
            Scratch home(u->name, peers::homeOf(u->name));
            home.as(": >a && ln -s 'c d' 'a -> b' && ln -s 'y -> z' x && : >zz-after");
            KWFileRepPtr dir = o.doc->directoryForPath(home.path());
            ASSERT_TRUE(peers::list(*o.doc, dir)) << "status " << dir->repStatus();
            ASSERT_EQ(namesIn(*dir), (std::vector<std::string>{"a", "a -> b", "x", "zz-after"}));
            EXPECT_EQ(dir->fileWithName("a")->fileType(), KWTypeFile);
            EXPECT_EQ(dir->fileWithName("a -> b")->fileType(), KWTypeUnknownLink);
            EXPECT_EQ(dir->fileWithName("a -> b")->linkTo(), "c d");
            EXPECT_EQ(dir->fileWithName("x")->linkTo(), "y -> z");

            // The home's file system stops at 2446; tmpfs holds the year 10000.
            Scratch shm(u->name, "/dev/shm");
            shm.as("touch -d @253402300800 future && : >zz-after");
            KWFileRepPtr far = o.doc->directoryForPath(shm.path());
            ASSERT_TRUE(peers::list(*o.doc, far)) << "status " << far->repStatus();
            ASSERT_EQ(namesIn(*far), (std::vector<std::string>{"future", "zz-after"}));
            EXPECT_EQ(far->fileWithName("future")->fileType(), KWTypeFile);
            EXPECT_FALSE(far->fileWithName("future")->modifyDate());

            // A directory its user may read but not enter: GNU ls prints "d????????? ? ? ? ?"
            // lines (busybox prints nothing of its entries).
            if (!u->busybox) {
                home.as("mkdir closed closed/sub && : >closed/file && chmod 444 closed");
                KWFileRepPtr closed = o.doc->directoryForPath(home.path() + "/closed");
                ASSERT_TRUE(peers::list(*o.doc, closed)) << "status " << closed->repStatus();
                ASSERT_EQ(namesIn(*closed), (std::vector<std::string>{"file", "sub"}));
                EXPECT_EQ(closed->fileWithName("sub")->fileType(), KWTypeDirectory);
                EXPECT_EQ(closed->fileWithName("file")->fSize(), -1);
            }
        }
    }
}

// CP1252 has no character for 0x81 and 0x8D: two names differing only there are two entries,
// and an operation on one reaches that one.
TEST(HostileNamesPeer, NamesDifferingInBytesWithoutACharacter) {
    REQUIRE_PEERS();
    for (const char* label : {"bash", "busybox"}) {
        const peers::User* u = userLabelled(P, label);
        ASSERT_TRUE(u) << label;
        SCOPED_TRACE(u->name);
        kw::PLDict dict = peers::connection(P, u->name, false);
        dict.set("KWCharacterEncoding", "12");
        auto o = peers::open(dict, false);
        ASSERT_EQ(o.result, 1) << o.errors;
        Scratch home(u->name, peers::homeOf(u->name));
        home.as(": >\"$(printf 'a\\201')\" && : >\"$(printf 'a\\215')\" && : >caf\"$(printf '\\351')\"");
        KWFileRepPtr dir = o.doc->directoryForPath(home.path());
        ASSERT_TRUE(peers::list(*o.doc, dir)) << "status " << dir->repStatus();
        ASSERT_EQ(dir->childCount(), 3u);
        KWFileRepPtr first = dir->fileWithName("a\x81");
        ASSERT_TRUE(first);
        EXPECT_EQ(first->displayName(), "a\xEF\xBF\xBD");
        EXPECT_EQ(dir->fileWithName("a\x8D")->displayName(), "a\xEF\xBF\xBD");
        ASSERT_TRUE(dir->fileWithName("caf\xE9"));
        EXPECT_EQ(dir->fileWithName("caf\xE9")->displayName(), "caf\xC3\xA9");

        std::string errors;
        auto handle = o.doc->getFileHandle(errors);
        ASSERT_TRUE(handle) << errors;
        CommandResult answer;
        const std::string name = first->filename();
        ASSERT_EQ(o.doc->run(*handle, &answer, "deletefile", {home.path(), name, name, name}), 1) << answer.text;
        EXPECT_EQ(answer.text.substr(0, 1), "0");
        o.doc->handleReleased(handle);
        struct stat st{};
        EXPECT_NE(::lstat((home.path() + "/a\x81").c_str(), &st), 0);
        EXPECT_EQ(::lstat((home.path() + "/a\x8D").c_str(), &st), 0);
    }
}

// In ISO-2022-JP "Щ笑徇田薩" is ESC $ B ';>PWNED;' ESC ( B: quoted before the conversion,
// listing its directory ran >PWNED. Such encodings never reach a shell.
TEST(HostileNamesPeer, EncodingsThatHideQuotesAreRefused) {
    REQUIRE_PEERS();
    peers::Defaults d;
    d.set("SSHClientPath", peers::sshWrapper());
    const std::string hostile = "\xD0\xA9\xE7\xAC\x91\xE5\xBE\x87\xE7\x94\xB0\xE8\x96\xA9";
    for (bool ssh : {false, true}) {
        for (const char* label : {"dash", "bash", "busybox"}) {
            for (const char* encoding : {"21", "10"}) {
                const peers::User* u = userLabelled(P, label);
                ASSERT_TRUE(u) << label;
                SCOPED_TRACE(std::string(ssh ? "ssh " : "rexec ") + u->name + " encoding " + encoding);
                Scratch home(u->name, peers::homeOf(u->name));
                // The canary: the answer would run ">PWNED" in the session's directory, the home.
                const std::string canary = peers::homeOf(u->name) + "/PWNED";
                struct stat before{}, after{};
                const bool existed = ::lstat(canary.c_str(), &before) == 0;

                kw::PLDict dict = peers::connection(P, u->name, ssh);
                dict.set("KWCharacterEncoding", encoding);
                auto o = peers::open(dict, ssh);
                if (o.result == 1) {
                    ADD_FAILURE() << "the connection opened";
                    KWFileRepPtr dir = o.doc->directoryForPath(home.path() + "/" + hostile);
                    peers::list(*o.doc, dir);
                }
                EXPECT_NE(o.errors.find("cannot be used on a shell connection"), std::string::npos) << o.errors;
                const bool exists = ::lstat(canary.c_str(), &after) == 0;
                EXPECT_EQ(exists, existed);
                if (exists && existed) {
                    EXPECT_EQ(after.st_ino, before.st_ino);
                    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
                }
            }
        }
    }
}

// A group is handed over as it is named, never as a path ("./-staff") nor as an option of
// chgrp. No group here begins with "-", so chgrp must say it knows none of that name.
TEST(HostileNamesPeer, GroupNamesBeginningWithADash) {
    REQUIRE_PEERS();
    for (const peers::User& u : P.users) {
        SCOPED_TRACE(u.name);
        auto o = peers::open(peers::connection(P, u.name, false), false);
        ASSERT_EQ(o.result, 1) << o.errors;
        Scratch home(u.name, peers::homeOf(u.name));
        home.as(": >f");
        std::string errors;
        auto handle = o.doc->getFileHandle(errors);
        ASSERT_TRUE(handle) << errors;
        CommandResult answer;
        ASSERT_EQ(o.doc->run(*handle, &answer, "setgroup", {ShellArg::option(u.name), home.path() + "/f"}), 1);
        EXPECT_EQ(answer.text, "") << "the user's own group";
        ASSERT_EQ(o.doc->run(*handle, &answer, "setgroup", {ShellArg::option("-Rkwnogroup"), home.path() + "/f"}), 1);
        EXPECT_NE(answer.text.find("-Rkwnogroup"), std::string::npos) << answer.text;
        EXPECT_EQ(answer.text.find("./-Rkwnogroup"), std::string::npos) << answer.text;
        EXPECT_EQ(answer.text.find("option"), std::string::npos) << answer.text;
        o.doc->handleReleased(handle);
    }
}

}  // namespace
