// One running copy of the program: a later launch hands over what it names (connection
// documents, directories, or nothing), and the running copy takes absolute paths only, and
// only from the same user.
#include "UiFixture.h"
#include "ui/KWApplication.h"
#include "ui/KWLaunchLocations.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <algorithm>
#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using Docs = std::vector<std::string>;
using kwui::KWApplication;

// A socket file left behind by a copy that died: it is there, but nobody listens.
void leaveStaleSocket(const std::string& path) {
    ::unlink(path.c_str());
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << std::strerror(errno);
    ::close(fd);
}

// Runs `body` on a thread of its own with a user id that no account has; the raw system
// calls change that thread only.
void asAnotherUser(const std::function<void()>& body) {
    std::thread t([&]() {
        if (::syscall(SYS_setresgid, 61234, 61234, 61234) != 0 || ::syscall(SYS_setresuid, 61234, 61234, 61234) != 0) {
            ADD_FAILURE() << "could not take another user's rights";
            return;
        }
        body();
    });
    t.join();
}

// A later launch, from a thread of its own: it waits for the answer that this thread's
// event loop gives.
bool handOver(const Docs& locations) {
    std::atomic<int> result{-1};
    std::thread launch([&] { result = KWApplication::handOver(locations) ? 1 : 0; });
    kwtest::runUntil([&] { return result >= 0; }, 30);
    launch.join();
    return result == 1;
}

TEST(SingleCopy, WhatALaterLaunchNamesReachesTheRunningCopy) {
    auto* app = dynamic_cast<KWApplication*>(qApp);
    ASSERT_TRUE(app);
    const std::string socket = KWApplication::instanceSocketPath();
    ASSERT_FALSE(socket.empty());

    // Nobody runs yet: the launch goes on by itself.
    ::unlink(socket.c_str());
    EXPECT_FALSE(handOver({"/home/me/a.kwd"}));
    leaveStaleSocket(socket);
    EXPECT_FALSE(handOver({"/home/me/a.kwd"}));

    // This copy holds the lock, so the socket left behind is its to replace.
    std::string error;
    ASSERT_EQ(app->becomeSingleCopy({}, &error), KWApplication::Launch::First) << error;
    std::vector<Docs> launches;
    // What arrives before there is anywhere to open it waits.
    ASSERT_TRUE(handOver({"/early/first.kwd"}));
    app->setLaunchHandler([&](const Docs& d) { launches.push_back(d); });
    ASSERT_TRUE(kwtest::runUntil([&] { return !launches.empty(); }, 5));
    EXPECT_EQ(launches, std::vector<Docs>{{"/early/first.kwd"}});

    const std::string oddName = "/tmp/a line\nbreak and \xff bytes";
    struct Case {
        std::string what;
        Docs handed;
        std::optional<Docs> taken;  // none: nothing is asked of the running copy
    } cases[] = {
        {"one document", {"/home/me/alpha.kwd"}, Docs{"/home/me/alpha.kwd"}},
        {"several, in order", {"/a/one.kwd", "/b/two.kwd"}, Docs{"/a/one.kwd", "/b/two.kwd"}},
        {"directories and files too", {"/srv/data", "/tmp/", "/etc/passwd"}, Docs{"/srv/data", "/tmp/", "/etc/passwd"}},
        {"a name of any bytes", {oddName}, Docs{oddName}},
        {"nothing at all: the running copy shows itself", {}, Docs{}},
        {"only relative paths", {"alpha.kwd", "dir"}, std::nullopt},
        {"mixed", {"beta.kwd", "/srv/beta.kwd", "dir/"}, Docs{"/srv/beta.kwd"}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        launches.clear();
        ASSERT_TRUE(handOver(k.handed));
        // What is ignored leaves no trace, so a launch taken after it shows it was read.
        ASSERT_TRUE(handOver({"/end/marker.kwd"}));
        ASSERT_TRUE(kwtest::runUntil([&]() { return !launches.empty() && launches.back() == Docs{"/end/marker.kwd"}; }, 5));
        launches.pop_back();
        EXPECT_EQ(launches, k.taken ? std::vector<Docs>{*k.taken} : std::vector<Docs>{});
    }

    // Too much for a launch is refused whole, and the launch is told so.
    launches.clear();
    Docs flood(5000, "/x/padding-padding-padding.kwd");
    EXPECT_FALSE(handOver(flood));
    EXPECT_EQ(app->becomeSingleCopy(flood, &error), KWApplication::Launch::Failed);
    EXPECT_NE(error.find("too many"), std::string::npos) << error;
    ASSERT_TRUE(handOver({"/end/marker.kwd"}));
    ASSERT_TRUE(kwtest::runUntil([&]() { return !launches.empty(); }, 5));
    EXPECT_EQ(launches, std::vector<Docs>{{"/end/marker.kwd"}});

    // Another user is turned away, even where the socket is open to everyone: the way there
    // is opened for the test, and the other user writes to the socket itself.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    std::vector<std::pair<std::string, mode_t>> modes;
    for (std::string d = socket.substr(0, socket.rfind('/')); d.size() > 1; d = d.substr(0, d.rfind('/'))) {
        struct stat st;
        ASSERT_EQ(::stat(d.c_str(), &st), 0);
        modes.emplace_back(d, st.st_mode & 07777);
        if (!(st.st_mode & S_IXOTH)) ::chmod(d.c_str(), (st.st_mode & 07777) | S_IXOTH);
    }
    ::chmod(socket.c_str(), 0777);
    bool reached = false;
    asAnotherUser([&]() {
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, socket.c_str(), sizeof addr.sun_path - 1);
        reached = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        const char message[] = "/home/other/evil.kwd\0\0";
        if (reached) [[maybe_unused]] auto n = ::write(fd, message, sizeof message - 1);
        ::close(fd);
    });
    for (const auto& [d, mode] : modes) ::chmod(d.c_str(), mode);
    EXPECT_TRUE(reached) << "the server was not reached";
    launches.clear();
    kwtest::spinFor(0.3);
    ASSERT_TRUE(handOver({"/end/marker.kwd"}));
    ASSERT_TRUE(kwtest::runUntil([&]() { return !launches.empty(); }, 5));
    EXPECT_EQ(launches, std::vector<Docs>{{"/end/marker.kwd"}});
}

class HandedOverLocations : public kwuitest::UiTest {};

TEST_F(HandedOverLocations, ALaunchNamingNothingBringsTheLocalFileViewer) {
    mkdirs("data");
    file("data/notes.txt");
    auto viewers = [] { return KWDisplayManager::allViewers().size(); };
    auto shown = [] {
        std::vector<std::string> paths;
        for (KWDisplayManager* v : KWDisplayManager::allViewers())
            if (v->currentFileRep()) paths.push_back(v->currentFileRep()->fullPath());
        return paths;
    };
    ASSERT_EQ(viewers(), 0u);
    kwui::openHandedOverLocations({});
    EXPECT_EQ(viewers(), 1u) << "a viewer opens when there is none";
    kwui::openHandedOverLocations({});
    EXPECT_EQ(viewers(), 1u) << "then it comes forward";
    struct Case {
        std::string location, shows;
    } cases[] = {
        {path("data"), path("data")},
        {path("data/notes.txt"), path("data")},  // a file: the directory it is in
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.location);
        std::vector<std::string> before = shown();
        kwui::openHandedOverLocations({c.location});
        std::vector<std::string> after = shown();
        ASSERT_EQ(after.size(), before.size() + 1);
        EXPECT_EQ(std::count(after.begin(), after.end(), c.shows), std::count(before.begin(), before.end(), c.shows) + 1);
    }
}

}  // namespace
