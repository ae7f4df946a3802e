// Opening a connection on every test user's own shell: what a hostile connection document
// can no longer make the probe run, the shell the probe goes on in, its files in shared
// temporary directories, the touch date forms, the search path and the free space of file
// systems whose names hold blanks. Needs root and the peers; skips otherwise.
#include "PeerSupport.h"

#include "TestSupport.h"
#include "engine/KWFileHandle.h"
#include "shell/KWRexecFileSystemRep.h"
#include "util/StringAdditions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <pwd.h>
#include <set>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

bool exists(const std::string& path) {
    struct stat st{};
    return ::lstat(path.c_str(), &st) == 0;
}

std::set<std::string> entriesOf(const std::string& dir) {
    std::set<std::string> names;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.insert(e->d_name);
        ::closedir(d);
    }
    return names;
}

std::string realPath(const std::string& path) {
    char buf[PATH_MAX];
    return ::realpath(path.c_str(), buf) ? std::string(buf) : path;
}

// A directory of this run's own in /tmp, made by root, removed with all it holds.
class HostDir {
public:
    explicit HostDir(const char* mode = "0755") {
        std::string out;
        peers::shell("mktemp -d /tmp/kwprobe.XXXXXX", &out);
        path = out.substr(0, out.find('\n'));
        peers::shell(std::string("chmod ") + mode + " '" + path + "'");
    }
    ~HostDir() {
        if (path.rfind("/tmp/kwprobe.", 0) == 0) peers::shell("rm -rf '" + path + "'");
    }
    void give(const std::string& user) const { peers::shell("chown " + user + " '" + path + "'"); }
    std::string path;
};

// Runs a command line of the test's own on a session; answers its output.
std::string output(KWRexecFileSystemRep& doc, KWFileHandle& handle, const std::string& line) {
    CommandResult answer;
    EXPECT_EQ(doc.run(handle, &answer, "custom_string", {ShellArg::words(line)}), 1) << line << ": " << answer.text;
    return answer.text;
}

// The program's own choice of a setting.
std::string ownValue(const char* key) {
    const kw::PLDict* templates = KWRexecFileSystemRep::loadCommandTemplates();
    const kw::PLDict* defaults = templates ? templates->dict("DEFAULT") : nullptr;
    return defaults ? defaults->string(key) : std::string();
}

TEST(ProbePeer, AHostileDocumentRunsNothingOnTheHost) {
    REQUIRE_PEERS();
    const std::string canary = "/tmp/kwcanary." + std::to_string(::getpid());
    struct Case {
        const char* what;
        std::vector<std::pair<const char*, kw::PLValue>> settings;
    } cases[] = {
        {"ls is sh, its flags a command line",
         {{"LSPath", "/bin/sh"}, {"LSFlags", kw::PLArray{kw::PLValue("-c touch${IFS}" + canary)}}}},
        // sh as the compressor would run a file's name (it is called with -c and the name)
        {"other programs",
         {{"RemoteCompressUtils", kw::PLArray{kw::PLValue("sh"), kw::PLValue("sh")}},
          {"UUEncodePath", "/usr/bin/python3"},
          {"CPPath", "/bin/sh"},
          {"Shells", kw::PLArray{kw::PLValue("python3")}}}},
        {"a prompt the templates never print", {{"PromptSequence", "$ "}}},
    };
    auto tool = [](const std::string& path) { return path.substr(path.rfind('/') + 1); };
    for (const Case& c : cases) {
        for (const peers::User& u : P.users) {
            SCOPED_TRACE(std::string(c.what) + ", " + u.name + " (" + u.shell + ")");
            peers::shell("rm -f '" + canary + "'");
            kw::PLDict dict = peers::connection(P, u.name, false);
            for (const auto& [key, value] : c.settings) dict.set(key, value);
            auto o = peers::open(dict, false);
            EXPECT_FALSE(exists(canary)) << "the document's ls flags ran";
            peers::shell("rm -f '" + canary + "'");
            ASSERT_EQ(o.result, 1) << o.errors;
            KWRexecFileSystemRep& doc = *o.doc;
            EXPECT_EQ(tool(doc.lsPath()), "ls") << doc.lsPath();
            EXPECT_EQ(tool(doc.uuencodePath()), "uuencode") << doc.uuencodePath();
            EXPECT_EQ(tool(doc.cpPath()), "cp") << doc.cpPath();
            EXPECT_NE(tool(doc.compressPath()), "sh") << doc.compressPath();
            EXPECT_NE(doc.lsFlags(), "");
            EXPECT_EQ(doc.lsFlags().find("touch"), std::string::npos);
            EXPECT_EQ(doc.promptSequence(), ownValue("PromptSequence"));
            EXPECT_EQ(doc.remoteShell(), u.shell);
        }
    }
}

TEST(ProbePeer, ProbingGoesOnInTheShellItChose) {
    REQUIRE_PEERS();
    for (const peers::User& u : P.users) {
        SCOPED_TRACE(u.name + " (" + u.shell + ")");
        // No shell named: the session starts in the default shell, and the search switches
        // to the user's own.
        auto o = peers::open(peers::connection(P, u.name, false), false);
        ASSERT_EQ(o.result, 1) << o.errors;
        ASSERT_EQ(o.doc->remoteShell(), u.shell);
        // The session of the first shell was ended, not kept for the next borrower.
        EXPECT_EQ(o.doc->pooledHandleCount(), 1u);
        std::string errors;
        auto handle = o.doc->getFileHandle(errors);
        ASSERT_TRUE(handle) << errors;
        std::string program = output(*o.doc, *handle, "readlink /proc/$$/exe");
        // busybox's login shell is a script that starts busybox sh.
        EXPECT_EQ(program, realPath(u.busybox ? "/bin/busybox" : u.shell) + "\n");
        o.doc->handleReleased(handle);
    }
}

TEST(ProbePeer, FilesPlantedInTheTemporaryDirectoryDisableNoProbe) {
    REQUIRE_PEERS();
    for (const peers::User& u : P.users) {
        SCOPED_TRACE(u.name + " (" + u.shell + ")");
        // A shared temporary directory where another user was first: the names the probes
        // once used are taken, by a file and by a link to a file the user may not write.
        HostDir shared("1777");
        auto doc = std::make_shared<KWRexecFileSystemRep>();
        const std::set<std::string> planted = {"____11___", "dutest" + std::to_string(doc->identity()), "kwdate", "dutest"};
        for (const std::string& name : planted) peers::shell("ln -s /etc/shadow '" + shared.path + "/" + name + "'");
        peers::shell("rm -f '" + shared.path + "/____11___' && echo planted > '" + shared.path + "/____11___'");

        kw::PLDict dict = peers::connection(P, u.name, false);
        dict.set("TempDirectory", shared.path);
        std::string errors = doc->setUserDict(dict);
        ASSERT_EQ(errors, "");
        ASSERT_EQ(doc->loadHomeDirectory(errors), 1) << errors;
        EXPECT_EQ(doc->tmpDir(), shared.path);
        EXPECT_EQ(doc->modifyDateIndex(), 1);
        EXPECT_EQ(errors.find("blocksize"), std::string::npos) << errors;
        EXPECT_GE(doc->dirBlockSize(), 512u);
        // The probes' own directory went with its files; what was planted is untouched.
        EXPECT_EQ(entriesOf(shared.path), planted);
    }
}

TEST(ProbePeer, TouchDateFormsAreCheckedByTheDateTheySet) {
    REQUIRE_PEERS();
    struct Form {
        const char* form;
        int works;
    } forms[] = {
        {"-t 199703011201.01", 1},
        {"-t 199703011201", 1},
        // GNU and busybox touch take this for a file's name, make it and succeed
        {"199703011201", 0},
    };
    for (const peers::User& u : P.users) {
        SCOPED_TRACE(u.name + " (" + u.shell + ")");
        auto o = peers::open(peers::connection(P, u.name, false), false);
        ASSERT_EQ(o.result, 1) << o.errors;
        EXPECT_EQ(o.doc->modifyDateIndex(), 1);
        std::string errors;
        auto handle = o.doc->getFileHandle(errors);
        ASSERT_TRUE(handle) << errors;
        HostDir dir;
        dir.give(u.name);
        for (const Form& f : forms) {
            SCOPED_TRACE(f.form);
            EXPECT_EQ(o.doc->touchDateFormWorks(*handle, dir.path, f.form), f.works);
            EXPECT_EQ(entriesOf(dir.path), std::set<std::string>{}) << "a form leaves nothing behind";
        }
        o.doc->handleReleased(handle);
    }
}

TEST(ProbePeer, TheSearchPathHoldsOnlyAbsoluteDirectories) {
    REQUIRE_PEERS();
    // The user's own default search path (taken as it stands) with the entries that would
    // search the directory the session is in.
    peers::Defaults own;
    own.set("DefaultSearchPath", ".::kwrelative/bin:/usr/bin:/bin:");
    for (const peers::User& u : P.users) {
        SCOPED_TRACE(u.name + " (" + u.shell + ")");
        auto o = peers::open(peers::connection(P, u.name, false), false);
        ASSERT_EQ(o.result, 1) << o.errors;
        const std::string path = o.doc->shellSearchPath();
        ASSERT_FALSE(path.empty());
        for (const std::string& dir : kw::tokenizeStringWithDelimiters(":" + path + ":", ":"))
            EXPECT_EQ(dir.rfind('/', 0), 0u) << "[" << dir << "] in " << path;
        EXPECT_EQ(path.find("::"), std::string::npos) << path;
        EXPECT_NE(path.back(), ':') << path;
        EXPECT_NE(path.front(), ':') << path;
        std::string errors;
        auto handle = o.doc->getFileHandle(errors);
        ASSERT_TRUE(handle) << errors;
        EXPECT_EQ(output(*o.doc, *handle, "printf '%s' \"$PATH\""), path);
        o.doc->handleReleased(handle);
    }
}

TEST(ProbePeer, FreeSpaceOfFileSystemsWhoseNamesHoldBlanks) {
    REQUIRE_PEERS();
    HostDir base;
    struct Mount {
        std::string name, point;
        double usedKiB;
    } mounts[] = {
        {"kw spaced fs", base.path + "/spaced", 100},
        {"kw 12 34 fs", base.path + "/mount point", 300},
    };
    std::vector<std::string> mounted;
    struct Unmount {
        std::vector<std::string>& points;
        ~Unmount() {
            for (const std::string& p : points) peers::shell("umount '" + p + "'");
        }
    } unmount{mounted};
    for (const Mount& m : mounts) {
        peers::shell("mkdir '" + m.point + "'");
        std::string out;
        if (peers::shell("mount -t tmpfs -o size=1m,mode=0755 '" + m.name + "' '" + m.point + "'", &out) != 0)
            GTEST_SKIP() << "cannot mount a tmpfs here: " << out;
        mounted.push_back(m.point);
        // Something in it, so that used, free and size differ.
        peers::shell("head -c " + std::to_string(static_cast<int>(m.usedKiB) * 1024) + " /dev/zero > '" + m.point + "/fill'");
    }
    for (const peers::User& u : P.users) {
        SCOPED_TRACE(u.name + " (" + u.shell + ")");
        auto o = peers::open(peers::connection(P, u.name, false), false);
        ASSERT_EQ(o.result, 1) << o.errors;
        KWRexecFileSystemRep& doc = *o.doc;
        std::string errors;
        auto handle = doc.getFileHandle(errors);
        ASSERT_TRUE(handle) << errors;
        for (const Mount& m : mounts) {
            SCOPED_TRACE(m.name);
            const auto& all = doc.fileSystems();
            EXPECT_NE(std::find(all.begin(), all.end(), m.point), all.end()) << "the mount point is listed";
            struct statvfs vfs{};
            ASSERT_EQ(::statvfs(m.point.c_str(), &vfs), 0);
            const long long freeKiB = static_cast<long long>(vfs.f_bavail) * static_cast<long long>(vfs.f_frsize) / 1024;
            for (const char* command : {"df", "longdf"}) {
                CommandResult answer;
                ASSERT_EQ(doc.run(*handle, &answer, command, {m.point, ShellArg::option(doc.dfCommand())}), 1) << answer.text;
                EXPECT_EQ(std::atoll(answer.text.c_str()), freeKiB) << command << ": " << answer.text;
            }
        }
        doc.handleReleased(handle);
    }
}

}  // namespace
