// One running copy of the program: a second launch hands its connection documents over,
// and the running copy takes only absolute ".kwd" paths, and only from the same user.
#include "ui/KWApplication.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <functional>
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

TEST(SingleCopy, DocumentsHandedOverReachTheRunningCopy) {
    auto* app = dynamic_cast<KWApplication*>(qApp);
    ASSERT_TRUE(app);
    const std::string socket = KWApplication::instanceSocketPath();
    ASSERT_FALSE(socket.empty());

    // Nobody runs yet: the launch goes on by itself.
    ::unlink(socket.c_str());
    EXPECT_FALSE(KWApplication::handOver({"/home/me/a.kwd"}));
    leaveStaleSocket(socket);
    EXPECT_FALSE(KWApplication::handOver({"/home/me/a.kwd"}));

    Docs opened;
    ASSERT_TRUE(app->listenForLaunches([&](const std::string& d) { opened.push_back(d); }));
    struct Case {
        std::string what;
        Docs handed;
        Docs taken;
    } cases[] = {
        {"one document", {"/home/me/alpha.kwd"}, {"/home/me/alpha.kwd"}},
        {"several, in order", {"/a/one.kwd", "/b/two.kwd"}, {"/a/one.kwd", "/b/two.kwd"}},
        {"a relative path", {"alpha.kwd"}, {}},
        {"not a connection document", {"/etc/passwd", "/home/me/notes.txt", "/home/me/x.kwd.sh"}, {}},
        {"nothing at all", {""}, {}},
        {"mixed", {"beta.kwd", "/srv/beta.kwd", "/tmp/"}, {"/srv/beta.kwd"}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        opened.clear();
        ASSERT_TRUE(KWApplication::handOver(k.handed));
        // What is ignored leaves no trace, so a document taken after it shows it was read.
        ASSERT_TRUE(KWApplication::handOver({"/end/marker.kwd"}));
        ASSERT_TRUE(kwtest::runUntil([&]() { return !opened.empty() && opened.back() == "/end/marker.kwd"; }, 5));
        opened.pop_back();
        EXPECT_EQ(opened, k.taken);
    }

    // A message too long to be a launch's is dropped whole.
    opened.clear();
    Docs flood(5000, "/x/padding-padding-padding.kwd");
    EXPECT_TRUE(KWApplication::handOver(flood));
    ASSERT_TRUE(KWApplication::handOver({"/end/marker.kwd"}));
    ASSERT_TRUE(kwtest::runUntil([&]() { return !opened.empty() && opened.back() == "/end/marker.kwd"; }, 5));
    EXPECT_EQ(opened, Docs{"/end/marker.kwd"});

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
        const char message[] = "/home/other/evil.kwd\0\n";
        if (reached) [[maybe_unused]] auto n = ::write(fd, message, sizeof message - 1);
        ::close(fd);
    });
    for (const auto& [d, mode] : modes) ::chmod(d.c_str(), mode);
    EXPECT_TRUE(reached) << "the server was not reached";
    opened.clear();
    kwtest::spinFor(0.3);
    ASSERT_TRUE(KWApplication::handOver({"/end/marker.kwd"}));
    ASSERT_TRUE(kwtest::runUntil([&]() { return !opened.empty(); }, 5));
    EXPECT_EQ(opened, Docs{"/end/marker.kwd"});
}

}  // namespace
